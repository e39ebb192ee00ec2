// Whole-file reads, atomic replacement and appends over POSIX calls, so errors keep their errno.
#include "shell/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lorvane::shell {
namespace {

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close, else 0.
  int close() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes every byte; the errno of the failure, else 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Error os_error(int error_number) {
  return make_error(os_error_text(error_number));
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

FileRead read_whole_file(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    int error_number = errno;
    if (error_number == ENOENT) return {FileRead::Outcome::kMissing, {}, {}};
    return {FileRead::Outcome::kFailed, {}, os_error_text(error_number)};
  }
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {FileRead::Outcome::kFailed, {}, os_error_text(errno)};
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return {FileRead::Outcome::kRead, std::move(bytes), {}};
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));

  mode_t mode = 0666;
  struct stat existing {};
  bool keep_mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (keep_mode) mode = existing.st_mode & 07777;

  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return os_error(errno);
  int error_number = write_all(fd.get(), bytes);
  // Without the flush a power cut after the rename could leave an empty file under the final name.
  if (error_number == 0 && ::fsync(fd.get()) != 0) error_number = errno;
  // open() applies the umask; the replaced file's own bits are kept exactly.
  if (error_number == 0 && keep_mode) ::fchmod(fd.get(), mode);
  int close_error = fd.close();
  if (error_number == 0) error_number = close_error;
  if (error_number == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(temporary.c_str());
    return os_error(error_number);
  }
  return {};
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error(errno);
  int error_number = write_all(fd.get(), bytes);
  int close_error = fd.close();
  if (error_number == 0) error_number = close_error;
  if (error_number != 0) return os_error(error_number);
  return {};
}

}  // namespace lorvane::shell
