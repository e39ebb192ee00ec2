// ArchiveFile: one archive opened read-only, read with pread within the length it had when opened.
//
// Archives are read through a descriptor rather than a memory map: another program may truncate or
// rewrite an archive while it is open, and a truncated mapping kills the process with SIGBUS, while a
// short pread is only an error. Thread-safe: reads carry their own offsets, so the readers of every
// thread share one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/files.h"
#include "common/result.h"

namespace lorvane::archive {

class ArchiveFile {
 public:
  // Opens a regular file for reading; the error is the system's text (a folder fails with EISDIR's, a
  // FIFO or device with EINVAL's, so that neither blocks nor streams forever).
  static Result<std::shared_ptr<const ArchiveFile>> open(const std::string& path);

  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // The length when opened; no read goes past it, whatever the file's fields claim.
  std::uint64_t size() const { return size_; }
  // The path it was opened by, for what is logged of it.
  const std::string& path() const { return path_; }

  // Exactly `length` bytes at `offset` into `out`. A range past size() fails before touching the file;
  // a file that has become shorter since it was opened fails with "Unexpected end of zip file".
  Status read_at(std::uint64_t offset, std::size_t length, char* out) const;

 private:
  ArchiveFile(files::Descriptor fd, std::uint64_t size, std::string path)
      : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}

  files::Descriptor fd_;
  std::uint64_t size_;
  std::string path_;
};

}  // namespace lorvane::archive
