// Reading files over POSIX calls, so that every failure keeps its errno and the system's text for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace lorvane::files {

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int error_number);

// Owns one descriptor and closes it on every path out of its holder.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close, else 0.
  int close();

 private:
  int fd_ = -1;
};

// Opens for reading only; an invalid descriptor with errno set on failure. Opening never waits: a FIFO
// opens without a writer (and is then refused by the callers, which read regular files only).
Descriptor open_for_reading(const std::filesystem::path& path);

// As open_for_reading, but a path whose last component is a symbolic link is refused with ELOOP: a file
// swapped for a link must not hand out whatever the link points at.
Descriptor open_for_reading_no_link(const std::filesystem::path& path);

// Reads exactly `length` bytes at `offset` into `out` (resized to them); the errno of a failure, EIO
// when the file ends first, else 0.
int read_exactly_at(int fd, std::uint64_t offset, std::size_t length, std::string& out);

struct FileRead {
  enum class Outcome { kRead, kMissing, kFailed };
  Outcome outcome;
  std::string bytes;     // the file's bytes when kRead
  std::string error;     // os_error_text when kFailed
  int error_number = 0;  // the errno behind kMissing and kFailed
};

// Reads the whole file. kMissing when the file or a folder on its path does not exist. Only a regular file
// of at most `max_bytes` is read: a folder fails with EISDIR, any other kind of file (a FIFO, a device) with
// EINVAL and a larger file with EFBIG, so a FIFO or /dev/zero under the file's name can neither block the
// caller nor exhaust memory.
FileRead read_whole_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The system calls of read_whole_file that can be made to fail as the system fails them now and then (out
// of descriptors or memory, an I/O error), so that what a caller does then can be seen on a file that
// reads well.
enum class ReadStep { kOpen, kRead };
// Answers the errno with which the step on the path fails, or 0 to make the call.
using ReadFault = int (*)(ReadStep step, const std::filesystem::path& path);
// Consulted by every read_whole_file of the process from now on; nullptr makes every call again. Any
// thread.
void set_read_fault(ReadFault fault);

}  // namespace lorvane::files
