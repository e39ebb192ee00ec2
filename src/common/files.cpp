// File reads over POSIX calls with the system's error texts.
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lorvane::files {
namespace {

FileRead failed(int error_number) {
  return {FileRead::Outcome::kFailed, {}, os_error_text(error_number), error_number};
}

std::atomic<ReadFault> read_fault{nullptr};

// The errno the step is made to fail with, else 0.
int fault_of(ReadStep step, const std::filesystem::path& path) {
  ReadFault fault = read_fault.load(std::memory_order_acquire);
  return fault == nullptr ? 0 : fault(step, path);
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

int Descriptor::close() {
  if (fd_ < 0) return 0;
  int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

Descriptor open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing for the
  // regular files that are the only kind read.
  return Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

Descriptor open_for_reading_no_link(const std::filesystem::path& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

int read_exactly_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

void set_read_fault(ReadFault fault) {
  read_fault.store(fault, std::memory_order_release);
}

FileRead read_whole_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  const int open_fault = fault_of(ReadStep::kOpen, path);
  Descriptor fd = open_fault == 0 ? open_for_reading(path) : Descriptor();
  if (!fd.valid()) {
    int error_number = open_fault == 0 ? errno : open_fault;
    if (error_number == ENOENT) return {FileRead::Outcome::kMissing, {}, {}, ENOENT};
    return failed(error_number);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return failed(EINVAL);
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > max_bytes) return failed(EFBIG);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char chunk[65536];
  while (true) {
    // One byte past the limit is enough to tell that the file grew beyond it while being read.
    std::uintmax_t room = max_bytes - bytes.size() + 1;
    std::size_t wanted = room < sizeof chunk ? static_cast<std::size_t>(room) : sizeof chunk;
    if (int fault = fault_of(ReadStep::kRead, path); fault != 0) return failed(fault);
    ssize_t got = ::read(fd.get(), chunk, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > max_bytes) return failed(EFBIG);
  }
  return {FileRead::Outcome::kRead, std::move(bytes), {}, 0};
}

}  // namespace lorvane::files
