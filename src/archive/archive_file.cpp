// ArchiveFile: open, fstat and pread with the system's error texts.
#include "archive/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lorvane::archive {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::shared_ptr<const ArchiveFile>> ArchiveFile::open(const std::string& path) {
  // O_NONBLOCK only matters for what is not a regular file, which is refused right after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return make_error(os_error_text(errno));
  struct stat st {};
  int refusal = 0;
  if (::fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    refusal = EINVAL;
  }
  if (refusal != 0) {
    ::close(fd);
    return make_error(os_error_text(refusal));
  }
  return std::shared_ptr<const ArchiveFile>(new ArchiveFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

ArchiveFile::~ArchiveFile() {
  ::close(fd_);
}

Status ArchiveFile::read_at(std::uint64_t offset, std::size_t length, char* out) const {
  if (offset > size_ || length > size_ - offset) return make_error("Unexpected end of zip file");
  while (length > 0) {
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error("Failed to read zip file: " + os_error_text(errno));
    }
    if (got == 0) return make_error("Unexpected end of zip file");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace lorvane::archive
