// ByteSource: the bytes of one file (read with pread through one buffer, within the length the file had
// when it was opened) or of a buffer in memory, behind one interface so that each container reader is
// written once for files on disk and for archive entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::readers {

// Not thread-safe; one per probe call. Reads never run past size(): a request that does fails without
// touching the file, so a length field in a damaged file cannot make a reader allocate or read more than
// the file holds. A failed read still moves the position past the bytes asked for, which is how the
// readers' walks step over an item they could not read.
//
// The first fill reads a whole buffer: a file's headers and texts sit together at its start. Once a skip
// has carried the position past the buffered bytes, the data skipped over is bulk (pixel data, media
// boxes, frames) that usually goes on past the next header, so a fill there reads only what was asked.
// Fills that follow the last one closely grow again, doubling up to the buffer, so that a long run of
// small items is not read one call per item.
class ByteSource {
 public:
  // Buffer sizes the readers use: pictures are read through 64 KiB, video and tag walks through 8 KiB.
  static constexpr std::size_t kPictureBuffer = 64 * 1024;
  static constexpr std::size_t kWalkBuffer = 8 * 1024;

  // A view of bytes the caller keeps alive for the life of the source.
  static ByteSource over(std::string_view bytes);

  // Opens a regular file read-only; nothing when it cannot be opened or is not a regular file (a FIFO or
  // device named like a picture must not block or stream forever).
  static std::optional<ByteSource> open(const std::filesystem::path& path, std::size_t buffer_size);

  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  std::uint64_t size() const { return size_; }
  // The bytes handed out so far by read, read_string, view and view_up_to: the reader's work, which the
  // readers keep within bounds of the data however its length fields lie.
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The bytes fetched from the file to hand those out: what the reader cost the disk. 0 for memory.
  std::uint64_t bytes_fetched() const { return bytes_fetched_; }
  // The reads from the file that fetched them: what the reader cost in calls to the kernel.
  std::uint64_t file_reads() const { return file_reads_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }

  // Positions may lie beyond the end; reads from there fail.
  void seek(std::uint64_t offset) { position_ = offset; }
  void skip(std::uint64_t count);

  // Exactly `count` bytes into `out`, or false.
  bool read(void* out, std::size_t count);
  bool read_string(std::string& out, std::size_t count);

  // Exactly `count` bytes, or nothing. The view points into the source's memory or buffer, or into
  // `scratch`, and stays valid until the next call on the source or on `scratch`.
  std::optional<std::string_view> view(std::size_t count, std::string& scratch);

  // Up to `count` bytes from the position: fewer at the end of data, none after a read error. The view
  // follows the rules of view().
  std::string_view view_up_to(std::size_t count, std::string& scratch);

 private:
  ByteSource() = default;
  bool refill(std::uint64_t offset, std::size_t count);
  std::size_t fill_size(std::uint64_t offset, std::size_t count);
  bool read_file_at(char* out, std::size_t count, std::uint64_t offset);
  void close_file();

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  // The window holds bytes [window_offset_, window_offset_ + window_size_) of the data: all of it for a
  // memory source, the last buffer filled for a file.
  const char* window_ = nullptr;
  std::uint64_t window_offset_ = 0;
  std::size_t window_size_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_fetched_ = 0;
  std::uint64_t file_reads_ = 0;
  // Fills in a row, each starting close behind the one before; sets how far the next such fill reads.
  unsigned close_fills_ = 0;
};

}  // namespace lorvane::readers
