// Where the data folder is for an executable, and when it is created.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/data_dir.h"
#include "support/temp_dir.h"

namespace lorvane::shell {
namespace {

using lorvane::test::read_file;
using lorvane::test::TempDir;
using lorvane::test::write_file;

// Two tests pin down where the data folder of an executable lies and what gets created on disk.
// The first feeds paths as plain text, so none of them needs to exist; the second works inside a
// temporary folder and checks the disk after each step.
TEST(DataDirTest, FolderForAnExecutable) {
  // A parent folder named exactly release or debug moves the result three levels further up:
  // /w/app/target/release gives /w, hence /w/data. With fewer than three levels above, as in
  // /y/release, the data folder stays beside the executable.
  const struct {
    const char* executable;
    const char* data_dir;
  } cases[] = {
      {"/opt/lorvane/lorvane", "/opt/lorvane/data"},
      {"/w/app/target/release/lorvane", "/w/data"},
      {"/w/app/build/debug/lorvane", "/w/data"},
      {"/w/app/target/Release/lorvane", "/w/app/target/Release/data"},
      {"/w/app/target/releases/lorvane", "/w/app/target/releases/data"},
      {"/x/y/release/lorvane", "/data"},  // three ancestors: /x/y, /x and the root
      {"/y/release/lorvane", "/y/release/data"},
      {"/release/lorvane", "/release/data"},
      {"/lorvane", "/data"},
      {"lorvane", "data"},
      {"", "data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir_for_executable(c.executable), std::filesystem::path(c.data_dir)) << c.executable;
  }
}

TEST(DataDirTest, CreatedWithItsParentsOnlyWhenNothingIsThere) {
  TempDir dir;
  std::filesystem::path nested = dir.path() / "a" / "b" / "data";
  ensure_data_dir(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  // A plain file already holding the name is left as it is, contents included.
  std::filesystem::path file = dir.path() / "data";
  write_file(file, "not a folder");
  ensure_data_dir(file);
  EXPECT_EQ(read_file(file), "not a folder");

  // Asking for the settings path creates the folder but not the file.
  std::filesystem::path settings = settings_path(dir.path() / "fresh");
  EXPECT_EQ(settings, dir.path() / "fresh" / "settings.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "fresh"));
  EXPECT_FALSE(std::filesystem::exists(settings));
}

}  // namespace
}  // namespace lorvane::shell
