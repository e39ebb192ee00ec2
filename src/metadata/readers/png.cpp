// PNG reader: chunk walk over a ByteSource with the text budget, and the header size.
#include "metadata/readers/png.h"

#include <array>
#include <optional>
#include <string>

#include "common/text.h"
#include "metadata/readers/byte_order.h"

namespace lorvane::readers {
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

  while (left >= 12) {
    char header_bytes[8];
    if (!source.read(header_bytes, sizeof header_bytes)) break;
    std::string_view header(header_bytes, 8);
    std::uint64_t length = load_be32(header, 0);
    std::string_view type = header.substr(4, 4);
    if (left - 8 < length + 4) break;
    left -= length + 12;
    if (!is_chunk_type(type)) break;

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
