// The data folder's whole-file replace, seen at its flushes: fsync is defined over again in this test
// program (a definition in the program wins over the C library's for every caller in it) and passes each
// call on, noting what was flushed while a test asks for it.
#include "shell/file_io.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct Flush {
  bool folder = false;
  ino_t inode = 0;
  // What the watched name stood for at that moment (0: nothing).
  ino_t named_inode = 0;
};

struct FlushLog {
  std::mutex lock;
  std::optional<std::filesystem::path> watched;  // noting while set
  std::vector<Flush> flushes;
};

FlushLog& flush_log() {
  static FlushLog* log = new FlushLog;
  return *log;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  {
    FlushLog& log = flush_log();
    std::lock_guard held(log.lock);
    struct stat flushed {};
    if (log.watched && ::fstat(fd, &flushed) == 0) {
      struct stat named {};
      const bool exists = ::stat(log.watched->c_str(), &named) == 0;
      log.flushes.push_back({S_ISDIR(flushed.st_mode), flushed.st_ino, exists ? named.st_ino : 0});
    }
  }
  return next(fd);
}

namespace lorvane::shell {
namespace {

using test::read_file;
using test::TempDir;

std::vector<Flush> flushes_of_replace(const std::filesystem::path& path, std::string_view bytes) {
  FlushLog& log = flush_log();
  {
    std::lock_guard held(log.lock);
    log.watched = path;
    log.flushes.clear();
  }
  Status replaced = replace_file(path, bytes);
  EXPECT_TRUE(replaced) << replaced.error();
  std::lock_guard held(log.lock);
  log.watched.reset();
  return std::move(log.flushes);
}

// A power cut must not bring the old record back once the replace answered: the new file is flushed, and
// after the rename that put it under the name, its folder.
TEST(ReplaceFile, FlushesTheFileThenItsFolderAfterTheRename) {
  TempDir dir;
  const std::filesystem::path path = dir / "record.json";
  for (const char* before : {"", "old"}) {
    SCOPED_TRACE(*before ? "over an old file" : "a new file");
    if (*before) test::write_file(path, before);
    const std::vector<Flush> flushes = flushes_of_replace(path, "new");
    EXPECT_EQ(read_file(path), "new");
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    struct stat folder {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_FALSE(flushes[0].folder);
    EXPECT_EQ(flushes[0].inode, now.st_ino);
    EXPECT_TRUE(flushes[1].folder);
    EXPECT_EQ(flushes[1].inode, folder.st_ino);
    // The folder's flush came after the rename: the name stood for the new file by then.
    EXPECT_EQ(flushes[1].named_inode, now.st_ino);
  }
}

}  // namespace
}  // namespace lorvane::shell
