// Temporary folders and whole-file helpers of the tests and benchmarks.
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace lorvane::test {

// Gives each test a folder of its own and the file operations to fill it, read it back and date
// it. The constructor creates the folder on disk and the destructor deletes the whole tree, so
// paths handed out by the write methods are good only while the object lives. Failed writes throw,
// whereas cleanup ignores errors.
TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "lorvane-test-XXXXXX").string();
  // mkdtemp replaces the six X's inside the buffer itself, so the pattern holds the real folder
  // name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent.string());
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               error);
  std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view bytes) const {
  std::filesystem::path file = *this / name;
  write_file(file, bytes);
  return file;
}

std::filesystem::path TempDir::write_sparse(std::string_view name, std::string_view head, std::uint64_t gap,
                                            std::string_view tail) const {
  std::filesystem::path file = write(name, head);
  std::filesystem::resize_file(file, head.size() + gap);
  // Append mode keeps the head and the hole: with a 4-byte head and a gap of 100, the file is 104
  // bytes long here and the tail starts at offset 104.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  // An empty file inserts nothing and yields "", distinct from "<missing>".
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  // The first entry is the access time, which UTIME_OMIT leaves as it was.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

}  // namespace lorvane::test
