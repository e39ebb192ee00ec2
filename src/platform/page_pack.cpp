// Encoding and decoding of the page pack.
#include "platform/page_pack.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace lorvane::platform {
namespace {

// Writes a set of files into one zstd frame and turns such a frame back into entries that can be
// looked up by path. Encoding sorts the files, rejects unusable input, lays out a header and
// length-prefixed records, and compresses the result. Decoding checks the declared size,
// decompresses into a buffer the pack owns, and walks it with a bounds-checked reader. The entries
// are views into that buffer, sorted by path because lookup is a binary search.
constexpr std::string_view kMagic = "LVPK";
constexpr std::uint32_t kVersion = 1;
// The page is a few hundred kilobytes; anything claiming more than this is not a pack of ours.
constexpr unsigned long long kMaxDecodedSize = 256ull << 20;

// Lowest byte first, whatever the host's byte order: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads the decompressed layout front to back, refusing to step past its end.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool u32(std::uint32_t& value) {
    // The subtraction cannot wrap, since pos_ only advances after a check like this one and so
    // never passes the end. Adding to pos_ instead could overflow for a huge size.
    if (data_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      // The cast to unsigned char prevents sign extension: where char is signed, a byte 0x80 would
      // otherwise set all the higher bits too.
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += 4;
    return true;
  }

  bool bytes(std::size_t size, std::string_view& out) {
    if (data_.size() - pos_ < size) return false;
    out = data_.substr(pos_, size);
    pos_ += size;
    return true;
  }

  bool at_end() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::string> encode_page_pack(std::vector<PageFileInput> files, int compression_level) {
  // Sorting puts equal paths side by side, so comparing each file with its predecessor finds every
  // duplicate. It also makes the layout independent of the order the caller listed the files in.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].path.empty()) return make_error("page file without a path");
    if (i > 0 && files[i].path == files[i - 1].path) return make_error("page file twice: " + files[i].path);
    for (const std::string* field : {&files[i].path, &files[i].content_type, &files[i].bytes}) {
      // Each length is stored as a u32, and a longer field would be silently truncated by the
      // casts below.
      if (field->size() > UINT32_MAX) return make_error("page file too large: " + files[i].path);
    }
  }
  std::string raw(kMagic);
  put_u32(raw, kVersion);
  put_u32(raw, static_cast<std::uint32_t>(files.size()));
  for (const PageFileInput& file : files) {
    put_u32(raw, static_cast<std::uint32_t>(file.path.size()));
    put_u32(raw, static_cast<std::uint32_t>(file.content_type.size()));
    put_u32(raw, static_cast<std::uint32_t>(file.bytes.size()));
    raw += file.path;
    raw += file.content_type;
    raw += file.bytes;
  }
  // The bound is zstd's worst case for this input size, so compression cannot run out of room; the
  // string is cut to the real size afterwards.
  std::string packed(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t size =
      ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), compression_level);
  if (ZSTD_isError(size)) return make_error(std::string("zstd: ") + ZSTD_getErrorName(size));
  packed.resize(size);
  return packed;
}

Result<PagePack> PagePack::decode(std::span<const unsigned char> compressed) {
  const unsigned long long size = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) return make_error("page pack is not a zstd frame");
  // The declared size decides the allocation below, so it is limited before any memory is taken.
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxDecodedSize)
    return make_error("page pack has no usable size");

  PagePack pack;
  pack.data_.resize(static_cast<std::size_t>(size));
  const std::size_t got =
      ZSTD_decompress(pack.data_.data(), pack.data_.size(), compressed.data(), compressed.size());
  if (ZSTD_isError(got)) return make_error(std::string("page pack: ") + ZSTD_getErrorName(got));
  if (got != pack.data_.size()) return make_error("page pack is shorter than it says");

  // From here on data_ must not be resized, because every entry keeps views into it.
  Reader reader(std::string_view(pack.data_.data(), pack.data_.size()));
  std::string_view magic;
  std::uint32_t version = 0;
  std::uint32_t count = 0;
  if (!reader.bytes(kMagic.size(), magic) || magic != kMagic || !reader.u32(version) || !reader.u32(count)) {
    return make_error("page pack has no header");
  }
  if (version != kVersion)
    return make_error("page pack version " + std::to_string(version) + " is not known");
  // Each entry takes at least its three lengths, which bounds the count before anything is reserved.
  if (count > pack.data_.size() / 12) return make_error("page pack is damaged");
  pack.entries_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t path_size = 0, type_size = 0, data_size = 0;
    PagePackEntry entry;
    if (!reader.u32(path_size) || !reader.u32(type_size) || !reader.u32(data_size) ||
        !reader.bytes(path_size, entry.path) || !reader.bytes(type_size, entry.content_type) ||
        !reader.bytes(data_size, entry.bytes)) {
      return make_error("page pack is damaged");
    }
    pack.entries_.push_back(entry);
  }
  // Bytes left over after the last entry mean that the count and the contents disagree.
  if (!reader.at_end()) return make_error("page pack is damaged");
  auto by_path = [](const PagePackEntry& a, const PagePackEntry& b) { return a.path < b.path; };
  // The order in the pack is not relied on: find() needs sorted entries, and the duplicate check
  // needs equal paths to be neighbours.
  std::sort(pack.entries_.begin(), pack.entries_.end(), by_path);
  auto same_path = [](const PagePackEntry& a, const PagePackEntry& b) { return a.path == b.path; };
  if (std::adjacent_find(pack.entries_.begin(), pack.entries_.end(), same_path) != pack.entries_.end()) {
    return make_error("page pack holds a path twice");
  }
  return pack;
}

std::optional<PagePackEntry> PagePack::find(std::string_view path) const {
  // Only one slash is removed, so "//a" looks for "/a".
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const PagePackEntry& entry, std::string_view p) { return entry.path < p; });
  // lower_bound gives the first entry not below the path, which may be a different, later one,
  // hence the comparison.
  if (it == entries_.end() || it->path != path) return std::nullopt;
  return *it;
}

}  // namespace lorvane::platform
