// Zstandard compression and decoding of the catalog's raw-text blobs.
#include "catalog/raw_blobs.h"

#include <zstd.h>

#include <memory>

#include "common/text.h"

namespace lorvane::catalog {

namespace {

struct CctxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Streams the whole input through a decompression context; frames written without a content size (and
// concatenated frames) decode as well as ordinary ones.
std::optional<std::string> decompress(std::string_view blob) {
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> dctx(ZSTD_createDCtx());
  if (!dctx) return std::nullopt;
  std::string out;
  // The declared size only sizes the first allocation, and only when modest: it is not trusted.
  unsigned long long known = ZSTD_getFrameContentSize(blob.data(), blob.size());
  if (known != ZSTD_CONTENTSIZE_UNKNOWN && known != ZSTD_CONTENTSIZE_ERROR && known < (16ull << 20)) {
    out.reserve(static_cast<std::size_t>(known));
  }
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{blob.data(), blob.size(), 0};
  for (;;) {
    ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
    std::size_t needed = ZSTD_decompressStream(dctx.get(), &buffer, &in);
    if (ZSTD_isError(needed)) return std::nullopt;
    out.append(chunk.data(), buffer.pos);
    bool input_done = in.pos == in.size;
    if (needed == 0 && input_done) return out;
    // All input read, the frame unfinished and nothing more held back: the blob is truncated.
    if (input_done && buffer.pos < buffer.size) return std::nullopt;
  }
}

}  // namespace

bool has_zstd_magic(std::string_view bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x28 &&
         static_cast<unsigned char>(bytes[1]) == 0xB5 && static_cast<unsigned char>(bytes[2]) == 0x2F &&
         static_cast<unsigned char>(bytes[3]) == 0xFD;
}

std::string compress_text(std::string_view bytes) {
  // One context per thread: building one costs more than compressing a typical workflow, and the parse
  // threads compress one after another.
  thread_local std::unique_ptr<ZSTD_CCtx, CctxDeleter> cctx(ZSTD_createCCtx());
  if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kRawBlobLevel))) {
    return std::string(bytes);
  }
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t size = ZSTD_compress2(cctx.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return std::string(bytes);
  out.resize(size);
  return out;
}

std::optional<std::string> decode_raw_blob(std::string_view blob) {
  if (blob.empty()) return std::nullopt;
  if (has_zstd_magic(blob)) {
    if (std::optional<std::string> text = decompress(blob)) {
      if (text::is_valid_utf8(*text)) return text;
      return std::nullopt;
    }
  }
  if (text::is_valid_utf8(blob)) return std::string(blob);
  return std::nullopt;
}

}  // namespace lorvane::catalog
