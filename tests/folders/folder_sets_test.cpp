// Tests of the watched-folder sets, the removal overlap test and the walks' file filters.
#include "folders/folder_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lorvane::folders {
namespace {

std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(FolderSets, AddingAFolderAbsorbsTheKeysInsideIt) {
  struct Case {
    std::vector<std::string> held;
    std::string added;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {{"/d/a/b", "/d/a"}, "/D/A", {"/d/a"}},
      {{"/d"}, "/D/A", {"/d", "/d/a"}},  // an add does not look at keys that contain it
      {{"/d/ab", "/d/a/x"}, "/d/a/", {"/d/a", "/d/ab"}},
      {{"/a", "/b/c"}, "/", {"/"}},  // the root absorbs everything
      {{}, "/Photos", {"/photos"}},
  };
  for (const Case& c : cases) {
    WatchedFolderSets sets;
    for (const std::string& key : c.held) sets.keys().lock()->persistent.insert(key);
    add_persistent_folder_key(sets, c.added);
    EXPECT_EQ(sorted(snapshot_persistent_folders(sets)), c.after) << c.added;
    EXPECT_TRUE(snapshot_temporary_folders(sets).empty());
  }
}

TEST(FolderSets, RemovingAFolderDropsItsSubtreeFromItsOwnSetOnly) {
  WatchedFolderSets sets;
  add_persistent_folder_key(sets, "/d/a/b");
  add_persistent_folder_key(sets, "/d/a");
  add_persistent_folder_key(sets, "/d/ab");
  add_temporary_folder_key(sets, "/d/a/t");
  add_persistent_folder_key(sets, "/d/a/b");  // nested again under /d/a: both stay until the removal
  remove_persistent_folder_key(sets, "/D/A/");
  EXPECT_EQ(snapshot_persistent_folders(sets), std::vector<std::string>{"/d/ab"});
  EXPECT_EQ(snapshot_temporary_folders(sets), std::vector<std::string>{"/d/a/t"});
  remove_temporary_folder_key(sets, "/d");
  EXPECT_TRUE(snapshot_temporary_folders(sets).empty());
}

// The keys fold letter case; the paths beside them name the folders as they were added, for whoever must
// reach them on disk again.
TEST(FolderSets, EachKeyKeepsThePathItWasLastAddedWith) {
  WatchedFolderSets sets;
  add_persistent_folder_key(sets, "/Lib/Photos/2024");
  add_persistent_folder_key(sets, "/Lib/Music/");
  add_persistent_folder_key(sets, "/lib/music");  // the same key: the later path wins
  add_temporary_folder_key(sets, "/Preview/One");
  EXPECT_EQ(sorted(snapshot_persistent_folder_paths(sets)),
            (std::vector<std::string>{"/Lib/Photos/2024", "/lib/music"}));
  add_persistent_folder_key(sets, "/Lib/Photos");  // absorbs 2024 with its path
  EXPECT_EQ(sorted(snapshot_persistent_folder_paths(sets)),
            (std::vector<std::string>{"/Lib/Photos", "/lib/music"}));
  remove_persistent_folder_key(sets, "/LIB/MUSIC");
  EXPECT_EQ(snapshot_persistent_folder_paths(sets), std::vector<std::string>{"/Lib/Photos"});
  EXPECT_EQ(snapshot_temporary_folder_paths(sets), std::vector<std::string>{"/Preview/One"});
  remove_temporary_folder_key(sets, "/preview");
  EXPECT_TRUE(snapshot_temporary_folder_paths(sets).empty());
  EXPECT_TRUE(sets.keys().lock()->temporary_paths.empty());
  // A key that came without a path stands for itself.
  sets.keys().lock()->temporary.insert("/bare");
  EXPECT_EQ(snapshot_temporary_folder_paths(sets), std::vector<std::string>{"/bare"});
}

TEST(FolderSets, OverlapAndMembershipFoldAsciiLettersOnly) {
  WatchedFolderSets sets;
  add_persistent_folder_key(sets, "/Media/Photos");
  add_temporary_folder_key(sets, "/tmp/Preview");
  add_temporary_folder_key(sets, "/x/\xC3\x84");  // Ä

  struct Case {
    std::string path;
    bool watched;
    bool persistent;
    bool temporary;
    Membership membership;
  };
  const std::vector<Case> cases = {
      {"/media/photos", true, true, false, {true, false}},
      {"/MEDIA/PHOTOS/2024/a.png", true, true, false, {true, false}},
      {"/media", true, true, false, {false, false}},  // contains a watched folder, is no member of it
      {"/media/photos2", false, false, false, {false, false}},
      {"/tmp/preview/", true, false, true, {false, true}},
      {"/tmp/preview/sub", true, false, true, {false, true}},
      {"/", true, true, true, {false, false}},
      {"/x/\xC3\xA4", false, false, false, {false, false}},  // ä: only ASCII letters are folded
      {"/x/\xC3\x84/f.png", true, false, true, {false, true}},
      {"/media\\photos", false, false, false, {false, false}},  // a back-slash separates nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlaps_watched_folder(sets, c.path), c.watched) << c.path;
    EXPECT_EQ(overlaps_persistent_folder(sets, c.path), c.persistent) << c.path;
    EXPECT_EQ(overlaps_temporary_folder(sets, c.path), c.temporary) << c.path;
    EXPECT_EQ(watched_membership(sets, c.path), c.membership) << c.path;
  }
}

TEST(FolderSets, CaseVariantsOfStoredFoldersAreFoundAsItemIdsFoldCase) {
  const std::vector<std::string> stored = {"/m/Photos", "/x/\xC3\x84/"};  // Ä
  struct Case {
    std::string path;
    std::optional<std::string> variant;
  };
  const std::vector<Case> cases = {
      {"/m/photos", "/m/Photos"},
      {"/m/PHOTOS/2024", "/m/Photos"},  // inside the variant
      {"/M", "/m/Photos"},              // contains it
      {"/x/\xC3\xA4", "/x/\xC3\x84/"},  // ä: ids fold beyond ASCII
      {"/m/Photos", std::nullopt},      // the folder itself
      {"/m/Photos/", std::nullopt},
      {"/m/Photos/Sub", std::nullopt},  // inside it as written
      {"/m", std::nullopt},             // contains it as written
      {"/", std::nullopt},
      {"/m/photos2", std::nullopt},
      {"/n/photos", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(case_variant_folder(stored, c.path), c.variant) << c.path;
  EXPECT_EQ(case_variant_folder({}, "/m/photos"), std::nullopt);
}

// Which roots lead into another through a link, over real folders and links: a link to a root or into it
// does; a link elsewhere, a real folder inside a linked root and a dangling link do not; of two links to one
// folder only one gives way.
TEST(LinkedRoots, ARootLeadsIntoAnotherWhenALinkTakesItThere) {
  namespace fs = std::filesystem;
  test::TempDir scratch;
  const fs::path base = fs::canonical(scratch.path());
  fs::create_directories(base / "w2" / "x");
  fs::create_directories(base / "out");
  fs::create_directories(base / "same");
  fs::create_directory_symlink(base / "w2", base / "to_w2");
  fs::create_directory_symlink(base / "w2" / "x", base / "into_w2");
  fs::create_directory_symlink(base / "out", base / "to_out");
  fs::create_directory_symlink(base / "same", base / "a_same");
  fs::create_directory_symlink(base / "same", base / "b_same");
  fs::create_directory_symlink(base / "nowhere", base / "dangling");
  fs::create_directories(base / "via");
  fs::create_directory_symlink(base / "w2", base / "via" / "up");
  auto at = [&](const char* name) { return (base / name).string(); };
  struct Case {
    std::vector<std::string> roots;
    std::vector<LinkedRoot> linked;
  };
  const std::vector<Case> cases = {
      {{at("w2"), at("to_w2")}, {{at("to_w2"), at("w2")}}},
      {{at("to_w2"), at("w2")}, {{at("to_w2"), at("w2")}}},
      {{at("w2"), at("into_w2")}, {{at("into_w2"), at("w2")}}},
      {{at("w2"), at("to_w2/x")}, {{at("to_w2/x"), at("w2")}}},  // a link on the way counts too
      {{at("w2"), at("via/up/x")}, {{at("via/up/x"), at("w2")}}},
      {{at("w2"), at("to_w2/")}, {{at("to_w2/"), at("w2")}}},
      {{at("w2/x"), at("to_w2")}, {}},  // leads to a folder holding the root, not into it
      {{at("to_w2"), at("w2/x")}, {}},  // a real folder gives way to no link
      {{at("w2"), at("to_out")}, {}},
      {{at("w2"), at("dangling")}, {}},
      {{at("a_same"), at("b_same")}, {{at("b_same"), at("a_same")}}},
      {{at("b_same"), at("a_same")}, {{at("b_same"), at("a_same")}}},
      {{at("to_w2")}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roots_linked_into_others(c.roots), c.linked) << testing::PrintToString(c.roots);
  }
}

TEST(RemovingFolders, OverlapMeansEqualInsideOrContaining) {
  const RemovingFolderKeys removing = {"/media/old", "/archive"};
  struct Case {
    std::string path;
    bool overlaps;
  };
  const std::vector<Case> cases = {
      {"/Media/Old", true}, {"/media/old/", true},   {"/media/old/2020", true}, {"/media", true},
      {"/", true},          {"/media/older", false}, {"/media/ol", false},      {"/ARCHIVE/x", true},
      {"/archives", false}, {"media/old", false},
  };
  for (const Case& c : cases) EXPECT_EQ(overlaps_removing_folder(removing, c.path), c.overlaps) << c.path;
  EXPECT_FALSE(overlaps_removing_folder({}, "/media"));
}

TEST(FileFilters, TheTwentyNineAcceptedExtensions) {
  for (const char* extension : {"md",  "png",  "jpg",  "gif",  "bmp",  "mp4",  "mkv",  "avi",  "mov", "wmv",
                                "flv", "mp3",  "wav",  "ogg",  "m4a",  "aac",  "txt",  "yml",  "log", "csv",
                                "zip", "jpeg", "webp", "avif", "webm", "flac", "opus", "json", "yaml"}) {
    EXPECT_TRUE(is_accepted_extension(extension)) << extension;
  }
  for (const char* extension : {"", "m", "tif", "tiff", "PNG", "jpe", "heic", "7z", "mpeg4", "jpg "}) {
    EXPECT_FALSE(is_accepted_extension(extension)) << extension;
  }
}

TEST(FileFilters, ExtensionOfTheFileName) {
  struct Case {
    std::string path;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"/p/a.PNG", true},
      {"/p/a.tar.zip", true},
      {"/p/.png", false},  // a leading dot starts no extension
      {"/p/a.", false},
      {"/p/a", false},
      {"/p/a.jpeg ", false},
      {"/p/a.tif", false},
      {"/p.png/a", false},  // a dot in a folder name does not count
      {"/p/..", false},
      {"/", false},
      {"/p/a.\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7", false},  // full-width JPG
      {"/p/a.m\xE2\x84\xAAv", false},  // the Kelvin sign lower-cases to k, but only ASCII is folded
      {"/p/a.\xFFpng", false},
      {"/p/a.MkV", true},
      {"/p/a\\b.webm", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_accepted_extension(c.path), c.accepted) << c.path;
}

TEST(FileFilters, SkippedDirectoryNames) {
  struct Case {
    std::string name;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {".git", true},
      {".", false},
      {"..", false},
      {"...", true},
      {"Node_Modules", true},
      {"$RECYCLE.BIN", true},
      {"system volume information", true},
      {"System Volume Information", true},
      {"TARGET", true},
      {"targets", false},
      {"", false},
      {"node_modules2", false},
      {"a.git", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_skipped_dir_name(c.name), c.skipped) << c.name;
}

}  // namespace
}  // namespace lorvane::folders
