// A fresh temporary folder per test or benchmark, removed with everything in it afterwards, and whole-file
// helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lorvane::test {

// Made with mkdtemp below the system's temporary folder, or below `parent`. At the end, permissions a
// test took away are given back first, so that the folder can go.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

  // Writes the file `name` in the folder and answers its path; throws when it cannot be written.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;
  // head, then `gap` zero bytes left as a hole in the file (no disk use), then tail.
  std::filesystem::path write_sparse(std::string_view name, std::string_view head, std::uint64_t gap,
                                     std::string_view tail) const;

 private:
  std::filesystem::path path_;
};

// The whole file as bytes; "<missing>" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's contents; throws when it cannot be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Sets the file's last-write time (links followed) to Unix seconds and nanoseconds; throws when it cannot.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0);

}  // namespace lorvane::test
