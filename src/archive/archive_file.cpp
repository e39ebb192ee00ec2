// ArchiveFile: open, fstat and pread with the system's error texts.
#include "archive/archive_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lorvane::archive {

// Opens an archive once, fixes its length, and then serves reads at any offset within that length.
// open() refuses whatever is not a regular file before an object exists, so read_at() can rely on
// a real size.
Result<std::shared_ptr<const ArchiveFile>> ArchiveFile::open(const std::string& path) {
  files::Descriptor fd = files::open_for_reading(path);
  if (!fd.valid()) return make_error(files::os_error_text(errno));
  struct stat st {};
  int refusal = 0;
  if (::fstat(fd.get(), &st) != 0) {
    refusal = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    refusal = EINVAL;
  }
  if (refusal != 0) return make_error(files::os_error_text(refusal));
  return std::shared_ptr<const ArchiveFile>(
      new ArchiveFile(std::move(fd), static_cast<std::uint64_t>(st.st_size), path));
}

Status ArchiveFile::read_at(std::uint64_t offset, std::size_t length, char* out) const {
  // Compared by subtraction because offset + length could wrap. With size 100 and offset 90, a
  // length of 20 exceeds the 10 left and fails.
  if (offset > size_ || length > size_ - offset) return make_error("Unexpected end of zip file");
  while (length > 0) {
    // One pread may return less than asked, so the loop goes on from where it stopped.
    const ssize_t got = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error("Failed to read zip file: " + files::os_error_text(errno));
    }
    if (got == 0) return make_error("Unexpected end of zip file");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace lorvane::archive
