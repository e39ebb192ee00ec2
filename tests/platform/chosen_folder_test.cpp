// The folder chooser's stray folders: only a folder made while the chooser was open, and still empty, is
// taken back; whatever existed before, holds something or is no folder stays.
#include "platform/chosen_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace lorvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(ChosenFolder, StrayMeansAFolderMadeSinceTheChooserOpenedAndEmpty) {
  const struct {
    ChosenFolder folder;
    bool stray;
  } cases[] = {
      {{true, true, 2000}, true},    // made after the chooser opened at 1000
      {{true, true, 1000}, true},    // in the same clock tick
      {{true, true, 999}, false},    // there before
      {{true, false, 2000}, false},  // something is in it
      {{false, true, 2000}, false},  // no folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_stray_new_folder(c.folder, 1000), c.stray)
        << c.folder.is_directory << c.folder.is_empty << " " << c.folder.created_ns;
  }
}

TEST(ChosenFolder, OnlyANewEmptyFolderIsRemoved) {
  test::TempDir scratch;
  const fs::path old_empty = scratch / "old-empty";
  fs::create_directory(old_empty);
  // The chooser opens once the clock files are stamped with has moved past the old folder's birth.
  const std::int64_t made = file_clock_now_ns();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (file_clock_now_ns() < made + 20'000'000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::int64_t opened = file_clock_now_ns();

  const fs::path stray = scratch / "day-";
  const fs::path filled = scratch / "day-filled";
  const fs::path file = scratch / "day-file";
  const fs::path link = scratch / "day-link";
  fs::create_directory(stray);
  fs::create_directory(filled);
  scratch.write("day-filled/a.png", "x");
  scratch.write("day-file", "x");
  fs::create_directory(scratch / "target");
  fs::create_directory_symlink(scratch / "target", link);

  EXPECT_TRUE(remove_stray_new_folder(stray.string(), opened));
  EXPECT_FALSE(fs::exists(stray));
  for (const fs::path& kept : {old_empty, filled, file, link}) {
    EXPECT_FALSE(remove_stray_new_folder(kept.string(), opened)) << kept;
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(scratch / "target"));
  EXPECT_FALSE(remove_stray_new_folder((scratch / "missing").string(), opened));
}

}  // namespace
}  // namespace lorvane::platform
