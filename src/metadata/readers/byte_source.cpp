// ByteSource: pread-based file reading through one buffer, and the same interface over memory.
#include "metadata/readers/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace lorvane::readers {
namespace {

// A fill that starts at most this far behind the last one continues it: the reader stepped over a CRC,
// a pad byte or a small chunk, and what follows is more of the same kind.
constexpr std::uint64_t kCloseGap = 512;
// A header and its payload, or a marker and its length, are two or three close fills that read what they
// ask; from the next one on, a run of small items is read ahead, 512 bytes at first, then twice as much
// each time up to the whole buffer.
constexpr unsigned kExactCloseFills = 2;
constexpr std::size_t kFirstGrownFill = 512;
constexpr unsigned kCloseFillsCounted = kExactCloseFills + 20;

}  // namespace

ByteSource ByteSource::over(std::string_view bytes) {
  ByteSource source;
  source.size_ = bytes.size();
  source.window_ = bytes.data();
  source.window_size_ = bytes.size();
  return source;
}

std::optional<ByteSource> ByteSource::open(const std::filesystem::path& path, std::size_t buffer_size) {
  // O_NONBLOCK only matters for what is not a regular file, which is refused right after.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  ByteSource source;
  source.fd_ = fd;
  source.size_ = static_cast<std::uint64_t>(st.st_size);
  source.capacity_ = buffer_size;
  return source;
}

ByteSource::ByteSource(ByteSource&& other) noexcept {
  *this = std::move(other);
}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    close_file();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    position_ = other.position_;
    window_ = std::exchange(other.window_, nullptr);
    window_offset_ = other.window_offset_;
    window_size_ = std::exchange(other.window_size_, 0);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
    bytes_read_ = other.bytes_read_;
    bytes_fetched_ = other.bytes_fetched_;
    file_reads_ = other.file_reads_;
    close_fills_ = other.close_fills_;
  }
  return *this;
}

ByteSource::~ByteSource() {
  close_file();
}

void ByteSource::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ByteSource::skip(std::uint64_t count) {
  position_ = count > std::numeric_limits<std::uint64_t>::max() - position_
                  ? std::numeric_limits<std::uint64_t>::max()
                  : position_ + count;
}

bool ByteSource::read_file_at(char* out, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
    ++file_reads_;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file shrank since it was opened
    out += got;
    bytes_fetched_ += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// How much a fill at `offset` for a request of `count` bytes (at most the buffer) reads.
std::size_t ByteSource::fill_size(std::uint64_t offset, std::size_t count) {
  if (window_ == nullptr) return capacity_;
  const std::uint64_t end = window_offset_ + window_size_;
  if (offset < end || offset - end > kCloseGap) {
    close_fills_ = 0;
    return count;
  }
  close_fills_ = std::min(close_fills_ + 1, kCloseFillsCounted);
  if (close_fills_ <= kExactCloseFills) return count;
  const std::size_t grown = kFirstGrownFill << (close_fills_ - kExactCloseFills - 1);
  return std::max(count, std::min(capacity_, grown));
}

// Fills the buffer from `offset` with `count` bytes or as many as the file has there.
bool ByteSource::refill(std::uint64_t offset, std::size_t count) {
  if (fd_ < 0 || offset >= size_) return false;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(fill_size(offset, count), size_ - offset));
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  window_ = buffer_.get();
  window_offset_ = offset;
  window_size_ = 0;
  std::size_t have = 0;
  while (have < want) {
    ssize_t got = ::pread(fd_, buffer_.get() + have, want - have, static_cast<off_t>(offset + have));
    ++file_reads_;
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  window_size_ = have;
  bytes_fetched_ += have;
  return have > 0;
}

bool ByteSource::read(void* out, std::size_t count) {
  std::uint64_t start = position_;
  skip(count);
  if (count == 0) return true;
  if (start >= size_ || count > size_ - start) return false;
  bytes_read_ += count;
  char* dst = static_cast<char*>(out);
  // Whatever part of the request the window already holds.
  if (window_ != nullptr && start >= window_offset_ && start < window_offset_ + window_size_) {
    std::size_t at = static_cast<std::size_t>(start - window_offset_);
    std::size_t take = std::min(count, window_size_ - at);
    std::memcpy(dst, window_ + at, take);
    dst += take;
    start += take;
    count -= take;
  }
  if (count == 0) return true;
  if (fd_ < 0) return false;
  if (count >= capacity_) return read_file_at(dst, count, start);
  if (!refill(start, count) || window_size_ < count) return false;
  std::memcpy(dst, window_, count);
  return true;
}

bool ByteSource::read_string(std::string& out, std::size_t count) {
  if (remaining() < count) {
    skip(count);
    out.clear();
    return false;
  }
  out.resize(count);
  if (read(out.data(), count)) return true;
  out.clear();
  return false;
}

std::optional<std::string_view> ByteSource::view(std::size_t count, std::string& scratch) {
  if (count == 0) return std::string_view();
  std::uint64_t start = position_;
  if (remaining() < count) {
    skip(count);
    return std::nullopt;
  }
  if (window_ != nullptr && start >= window_offset_ && count <= window_size_ &&
      start - window_offset_ <= window_size_ - count) {
    skip(count);
    bytes_read_ += count;
    return std::string_view(window_ + (start - window_offset_), count);
  }
  if (fd_ >= 0 && count <= capacity_) {
    skip(count);
    bytes_read_ += count;
    if (!refill(start, count) || window_size_ < count) return std::nullopt;
    return std::string_view(window_, count);
  }
  if (!read_string(scratch, count)) return std::nullopt;
  return std::string_view(scratch);
}

std::string_view ByteSource::view_up_to(std::size_t count, std::string& scratch) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining()));
  std::optional<std::string_view> got = view(n, scratch);
  return got ? *got : std::string_view();
}

}  // namespace lorvane::readers
