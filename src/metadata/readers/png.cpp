// PNG reader: chunk walk over a ByteSource with the text budget, and the header size.
#include "metadata/readers/png.h"

#include <array>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/text.h"

namespace lorvane::readers {

using namespace bytes;

namespace {

struct KeywordSlot {
  std::string_view keyword;
  ChunkKind kind;
};

// The fixed order in which the probe lists the texts.
constexpr std::array<KeywordSlot, 4> kKeywords = {{
    {"prompt", ChunkKind::PromptJson},
    {"workflow", ChunkKind::WorkflowJson},
    {"parameters", ChunkKind::ParametersText},
    {"Comment", ChunkKind::CommentText},
}};

std::optional<std::size_t> keyword_slot(std::string_view keyword) {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i].keyword == keyword) return i;
  }
  return std::nullopt;
}

// The text of a tEXt or iTXt chunk's data once its keyword (before the first zero byte) is known; iTXt
// texts are taken as stored, compressed or not.
std::string_view chunk_text(std::string_view data, std::size_t keyword_end, bool international) {
  std::string_view rest = data.substr(keyword_end + 1);
  if (!international) return rest;
  if (rest.size() < 2) return {};
  rest.remove_prefix(2);  // compression flag and method
  std::size_t language_end = rest.find('\0');
  if (language_end == std::string_view::npos) return {};
  rest.remove_prefix(language_end + 1);
  std::size_t translated_end = rest.find('\0');
  if (translated_end == std::string_view::npos) return {};
  return rest.substr(translated_end + 1);
}

// Every chunk type of a real PNG is four ASCII letters. Anything else is no PNG any more, such as the zero
// bytes of a sparse or damaged file, which would otherwise be walked 12 bytes at a time to its end.
bool is_chunk_type(std::string_view type) {
  for (char c : type) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool is_idat_of(std::string_view header, std::uint64_t length) {
  return header.substr(4, 4) == "IDAT" && load_be32(header, 0) == length;
}

// IDAT chunks follow one another with nothing between them, and an encoder writes them all at one size
// but the last. So once two IDAT chunks of one size have been seen, the walk steps over the rest of the
// run by looking at the headers where chunks of that size would start, at doubling distances and then
// halving back to the last one that is there, instead of reading the header of every chunk: some twenty
// small reads for the 330 chunks of a 2.7 MB picture instead of 330. Only a file that breaks PNG's rule,
// with another chunk inside the run that is exactly as long as its IDAT chunks, could hide that chunk from
// this. Returns how many chunks of the run, from the position on, can be stepped over so that the
// position lands on one more of them (0 if none); the position is left where it was.
std::uint64_t equal_idat_chunks_ahead(ByteSource& source, std::uint64_t length, std::uint64_t left) {
  const std::uint64_t stride = length + 12;
  if (left / stride < 2) return 0;
  const std::uint64_t start = source.position();
  const std::uint64_t furthest = left / stride - 1;  // the last chunk of this size that would fit whole
  auto is_there = [&](std::uint64_t chunks) {
    char header[8];
    source.seek(start + chunks * stride);
    return source.read(header, sizeof header) && is_idat_of(std::string_view(header, 8), length);
  };
  std::uint64_t found = 0;
  std::uint64_t missing = furthest + 1;
  for (std::uint64_t chunks = 1; chunks <= furthest; chunks *= 2) {
    if (!is_there(chunks)) {
      missing = chunks;
      break;
    }
    found = chunks;
  }
  while (missing - found > 1) {
    const std::uint64_t middle = found + (missing - found) / 2;
    (is_there(middle) ? found : missing) = middle;
  }
  source.seek(start);
  return found;
}

}  // namespace

MediaProbe probe_png(ByteSource& source) {
  MediaProbe probe;
  std::uint64_t remaining = source.remaining();
  char signature[8];
  if (!source.read(signature, sizeof signature) || std::string_view(signature, 8) != kPngSignature) {
    return probe;
  }
  std::uint64_t left = remaining >= 8 ? remaining - 8 : 0;
  std::uint64_t budget = kTextBudget;
  std::array<std::optional<std::string>, kKeywords.size()> texts;
  std::string scratch;
  // The length of the IDAT chunk just walked over, and whether its run was already stepped over.
  std::optional<std::uint64_t> idat_length;
  bool run_stepped_over = false;

  while (left >= 12) {
    char header_bytes[8];
    if (!source.read(header_bytes, sizeof header_bytes)) break;
    std::string_view header(header_bytes, 8);
    std::uint64_t length = load_be32(header, 0);
    std::string_view type = header.substr(4, 4);
    if (left - 8 < length + 4) break;
    left -= length + 12;
    if (!is_chunk_type(type)) break;
    const bool same_run = idat_length && is_idat_of(header, *idat_length);
    run_stepped_over = same_run && run_stepped_over;
    idat_length = type == "IDAT" ? std::optional<std::uint64_t>(length) : std::nullopt;

    if (type == "IHDR" && length >= 8) {
      char size_bytes[8];
      if (source.read(size_bytes, sizeof size_bytes)) {
        std::string_view size(size_bytes, 8);
        probe.dimensions = MediaDimensions::of(load_be32(size, 0), load_be32(size, 4));
      }
      source.skip(length - 8);
    } else if (type == "tEXt" || type == "iTXt") {
      if (budget < length) {
        source.skip(length + 4);
        continue;
      }
      budget -= length;
      std::optional<std::string_view> data = source.view(static_cast<std::size_t>(length), scratch);
      if (data) {
        std::size_t keyword_end = data->find('\0');
        if (keyword_end != std::string_view::npos) {
          if (std::optional<std::size_t> slot = keyword_slot(data->substr(0, keyword_end))) {
            texts[*slot] = text::decode_utf8_lossy(chunk_text(*data, keyword_end, type == "iTXt"));
          }
        }
      }
    } else if (type == "IEND") {
      break;
    } else {
      source.skip(length);  // IDAT and every other chunk: pixel data are never read
    }
    source.skip(4);  // CRC, never verified
    if (same_run && !run_stepped_over) {
      run_stepped_over = true;
      const std::uint64_t chunks = equal_idat_chunks_ahead(source, length, left);
      source.skip(chunks * (length + 12));
      left -= chunks * (length + 12);
    }
  }

  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i]) probe.chunks.push_back({std::move(*texts[i]), kKeywords[i].kind, ChunkSource::PngText});
  }
  return probe;
}

MediaDimensions png_size_from_header(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(0, 8) != kPngSignature || bytes.substr(12, 4) != "IHDR") return {};
  return MediaDimensions::of(load_be32(bytes, 16), load_be32(bytes, 20));
}

}  // namespace lorvane::readers
