// Tests of the temporary folder registry and of the file stamps it keeps.
#include "folders/temp_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/path_keys.h"
#include "support/temp_dir.h"

namespace lorvane::folders {
namespace {

using test::set_mtime;
using test::TempDir;

// The record a temporary scan builds of the file as it is now.
MediaItem record_of(const std::string& path) {
  // A path that cannot be stamped still gives a record with its path and id, and the size and time
  // keep their defaults. The tests use this to register a file that does not exist.
  MediaItem item;
  item.path = path;
  item.id = item_id_for_path(path);
  std::optional<FileStamp> stamp = read_file_stamp(path);
  if (stamp) {
    item.file_size = stamp->size;
    // The record holds whole seconds, so the part of the stamp below a second is lost here and a
    // time before 1970 becomes 0.
    item.modified_at = unix_seconds_of_ticks(stamp->modified_ticks);
  }
  return item;
}

// Lets listings be compared without relying on their order. The vector is taken by value, so the
// caller's own stays as it was.
std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A tick is 100 ns: 150 ns make 1 tick, and 999'999'999 ns make 9'999'999. Both directions stop at
// 0 instead of wrapping, which matters because ticks are unsigned. One second before 1970 is still
// a proper tick value, but converts back to 0 seconds, so the round trip loses it.
TEST(FileStamp, TicksCountFrom1601AndSecondsFrom1970) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::uint64_t ticks;
    std::int64_t unix_seconds;  // back from the ticks
  };
  const std::vector<Case> cases = {
      {0, 0, kUnixEpochTicks, 0},
      {1, 999'999'999, kUnixEpochTicks + 19'999'999, 1},  // rounded down to the tick and the second
      {1'700'000'000, 150, kUnixEpochTicks + 17'000'000'000'000'001, 1'700'000'000},
      {-1, 0, kUnixEpochTicks - kTicksPerSecond, 0},  // before 1970: no Unix seconds
      {-11'644'473'600, 0, 0, 0},                     // 1601 itself
      {-11'644'473'601, 0, 0, 0},                     // before 1601: the earliest tick
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticks_of_unix_time(c.seconds, c.nanoseconds), c.ticks) << c.seconds;
    EXPECT_EQ(unix_seconds_of_ticks(c.ticks), c.unix_seconds) << c.seconds;
  }
}

TEST(FileStamp, ReadsSizeAndSubSecondWriteTimeThroughLinks) {
  TempDir dir;
  const std::string file = dir.write("a.png", "12345").string();
  set_mtime(file, 1'600'000'000, 123'456'700);
  const std::string link = (dir / "link.png").string();
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  // 1'600'000'000 s give 16'000'000'000'000'000 ticks and 123'456'700 ns add 1'234'567. The size 5
  // is the length of the target's text, so the same stamp through the link shows that the link was
  // followed.
  const FileStamp expected{5, kUnixEpochTicks + 16'000'000'001'234'567};
  EXPECT_EQ(read_file_stamp(file), expected);
  EXPECT_EQ(read_file_stamp(link), expected);
  EXPECT_EQ(read_file_stamp((dir / "missing.png").string()), std::nullopt);
}

// Unlike the stamp, the kind does not follow links: a link to a regular file is reported as a
// link. The FIFO stands for an entry that is neither file, folder nor link.
TEST(FileStamp, PathKindNamesWhatThePathIsItself) {
  TempDir dir;
  const std::string file = dir.write("a.png", "x").string();
  const std::string link = (dir / "link.png").string();
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = (dir / "fifo.png").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    PathKind kind;
  };
  const std::vector<Case> cases = {
      {file, PathKind::kFile},
      {dir.path().string(), PathKind::kDirectory},
      {link, PathKind::kLink},
      {fifo, PathKind::kOther},
      {(dir / "missing.png").string(), PathKind::kMissing},
      {file + "/below.png", PathKind::kMissing},  // a file where a folder would be
  };
  for (const Case& c : cases) EXPECT_EQ(path_kind(c.path), c.kind) << c.path;
}

TEST(TempFolderRegistry, SessionsCountFromOneAndANewSessionDropsTheOldItems) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string file = dir.write("a.png", "x").string();
  TempFolderRegistry registry;

  EXPECT_EQ(registry.begin_temp_folder_session(folder), 1u);
  // Items are accepted only under the generation that is current for the folder, here the 1 just
  // handed out.
  registry.add_temp_folder_items(folder, 1, {record_of(file)});
  EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path(file)), file);

  EXPECT_EQ(registry.begin_temp_folder_session(folder + "/"), 2u);  // the same key
  EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path(file)), std::nullopt);
  // The file is found through its folder's session even though the new session has no items yet;
  // the lookup goes by path, not by registered item.
  EXPECT_EQ(registry.find_temp_folder(file), (TempSession{normalize_path_key(folder), 2}));

  // Results of the first session arrive late and are refused.
  registry.add_temp_folder_items(folder, 1, {record_of(file)});
  EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path(file)), std::nullopt);

  // Registered under the current generation first, so that ending the session has an item to drop.
  registry.add_temp_folder_items(folder, 2, {record_of(file)});
  registry.end_temp_folder_session(folder);
  EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path(file)), std::nullopt);
  EXPECT_EQ(registry.find_temp_folder(file), std::nullopt);
  // A generation is never handed out again, even after its folder closed.
  EXPECT_EQ(registry.begin_temp_folder_session(folder), 3u);
}

TEST(TempFolderRegistry, FindsTheFolderOfAPathBelowItButNotOfItsParent) {
  TempFolderRegistry registry;
  const std::uint64_t generation = registry.begin_temp_folder_session("/Data/Preview");
  // The session carries the normalized key, not the spelling it was begun with.
  const TempSession expected{"/data/preview", generation};
  struct Case {
    std::string path;
    bool found;
  };
  const std::vector<Case> cases = {
      {"/data/preview", true},                              // the folder itself
      {"/DATA/Preview/", true},                             // any letter case, trailing separator
      {"/data/preview/a/b/c.png", true}, {"/data", false},  // its parent
      {"/data/preview2/c.png", false},                      // a sibling sharing the prefix
      {"/data/previe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.find_temp_folder(c.path), c.found ? std::optional(expected) : std::nullopt) << c.path;
  }
}

TEST(TempFolderRegistry, FolderKeysFoldNonAsciiLetterCase) {
  TempFolderRegistry registry;
  // The UTF-8 bytes C3 84 must fold to C3 A4, which folding ASCII letters alone would not do. The
  // escape ends before "r" because that is no hex digit; a following letter from a to f would be
  // read as part of it.
  const std::uint64_t generation = registry.begin_temp_folder_session("/data/\xC3\x84rger");  // "Ärger"
  EXPECT_EQ(registry.find_temp_folder("/data/\xC3\xA4rger/x.png"),                            // "ärger"
            (TempSession{"/data/\xC3\xA4rger", generation}));
}

TEST(TempFolderRegistry, RegisteredFilesGetAStampOnlyWhileTheyMatchTheirRecord) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string same = dir.write("same.png", "abc").string();
  const std::string grown = dir.write("grown.png", "abc").string();
  const std::string touched = dir.write("touched.png", "abc").string();
  const std::string missing = (dir / "missing.png").string();
  const std::string old = dir.write("old.png", "abc").string();
  set_mtime(touched, 1'600'000'000);
  set_mtime(old, -86'400);  // 1969

  // The records are taken before the files change below, so they describe a state the disk no
  // longer has when they are registered.
  MediaItem grown_record = record_of(grown);
  MediaItem touched_record = record_of(touched);
  MediaItem old_record = record_of(old);
  ASSERT_EQ(old_record.modified_at, 0);  // a time before 1970 is kept as 0
  test::write_file(grown, "abcd");
  // Moved by a full second because the record keeps no finer time; the size stays 3, so only the
  // time can tell the difference. The grown file differs by its size, 4 against 3.
  set_mtime(touched, 1'600'000'001);

  TempFolderRegistry registry;
  const std::uint64_t generation = registry.begin_temp_folder_session(folder);
  registry.add_temp_folder_items(
      folder, generation, {record_of(same), grown_record, touched_record, record_of(missing), old_record});

  struct Case {
    std::string path;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {same, true}, {grown, false}, {touched, false}, {missing, false}, {old, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path(c.path)), c.path);  // every path registered
    // Nothing changes on disk between registration and this fresh read, so a false result for an
    // existing file means that no stamp was stored for it.
    EXPECT_EQ(registry.temp_item_unchanged(c.path, read_file_stamp(c.path)), c.unchanged) << c.path;
  }

  // A pre-1970 file whose record says otherwise gets no stamp.
  const std::string old2 = dir.write("old2.png", "abc").string();
  set_mtime(old2, -86'400);
  MediaItem old2_record = record_of(old2);
  // The file's time converts to 0, so a record saying 1 does not match it.
  old2_record.modified_at = 1;
  registry.add_temp_folder_items(folder, generation, {old2_record});
  EXPECT_FALSE(registry.temp_item_unchanged(old2, read_file_stamp(old2)));

  // A later registration that does not match keeps the stamp stored before.
  const std::optional<FileStamp> before = read_file_stamp(same);
  MediaItem stale = record_of(same);
  // The record now says 4 bytes while the file has 3.
  stale.file_size += 1;
  registry.add_temp_folder_items(folder, generation, {stale});
  EXPECT_TRUE(registry.temp_item_unchanged(same, before));

  // Without a stamp to compare, nothing counts as unchanged.
  EXPECT_FALSE(registry.temp_item_unchanged(same, std::nullopt));
}

TEST(TempFolderRegistry, IdsResolveExactlyAndAreForgottenEverywhere) {
  TempFolderRegistry registry;
  registry.begin_temp_folder_session("/a");
  registry.begin_temp_folder_session("/b");
  const std::string path = "/a/x.png";
  const std::string id = item_id_for_path(path);
  // This call and the next take no generation and the file need not exist: path and stamp are
  // stored as given.
  registry.add_temp_item_path(id, path);
  registry.record_temp_item_stamp(path, FileStamp{1, 2});

  EXPECT_EQ(registry.resolve_temp_item_path(id), path);
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The id is matched letter for letter. The check relies on the id holding at least one
  // lower-case letter, since otherwise the upper-case copy would be the same id.
  EXPECT_EQ(registry.resolve_temp_item_path(upper), std::nullopt);
  EXPECT_TRUE(registry.temp_item_unchanged("/A/X.png", FileStamp{1, 2}));  // ids ignore letter case
  // One tick of difference is enough to count as changed.
  EXPECT_FALSE(registry.temp_item_unchanged(path, FileStamp{1, 3}));

  // Forgetting by id drops the path and the stamp together.
  registry.forget_temp_item(id);
  EXPECT_EQ(registry.resolve_temp_item_path(id), std::nullopt);
  EXPECT_FALSE(registry.temp_item_unchanged(path, FileStamp{1, 2}));
}

TEST(TempFolderRegistry, PathsAndStampsGoOnlyToTheFoldersHoldingThePath) {
  TempFolderRegistry registry;
  registry.begin_temp_folder_session("/a");
  registry.begin_temp_folder_session("/b");
  registry.add_temp_item_path(item_id_for_path("/c/x.png"), "/c/x.png");  // in no open folder
  registry.record_temp_item_stamp("/c/x.png", FileStamp{1, 2});
  registry.add_temp_item_path(item_id_for_path("/a"), "/a");  // the folder itself is not inside it
  EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path("/c/x.png")), std::nullopt);
  EXPECT_FALSE(registry.temp_item_unchanged("/c/x.png", FileStamp{1, 2}));
  EXPECT_EQ(registry.resolve_temp_item_path(item_id_for_path("/a")), std::nullopt);

  // The folder is matched by its normalized key while the path is stored as spelled, so "/B/y.png"
  // goes to "/b" and is listed with its capital letter.
  registry.add_temp_item_path(item_id_for_path("/B/y.png"), "/B/y.png");
  EXPECT_EQ(registry.list_temp_folder_items("/b"), std::vector<std::string>{"/B/y.png"});
  EXPECT_TRUE(registry.list_temp_folder_items("/a").empty());
}

TEST(TempFolderRegistry, ListsTheStoredPathsInsideAFolderFromEveryEntry) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string top = dir.write("top.png", "x").string();
  std::filesystem::create_directory(dir / "Sub");
  const std::string inner = dir.write("Sub/inner.png", "x").string();
  TempFolderRegistry registry;
  const std::uint64_t generation = registry.begin_temp_folder_session(folder);
  MediaItem itself = record_of(folder);  // a record naming the folder itself is never listed
  registry.add_temp_folder_items(folder, generation, {record_of(top), record_of(inner), itself});

  EXPECT_EQ(sorted(registry.list_temp_folder_items(folder)), sorted({top, inner}));
  // No session was begun for this subfolder: its items come from the entry above it, and "/sub"
  // matches the "Sub" on disk because letter case is ignored.
  EXPECT_EQ(registry.list_temp_folder_items(folder + "/sub"), std::vector<std::string>{inner});
  // A folder above the entry lists the entry's items too, and there the record of the folder lies inside.
  EXPECT_EQ(sorted(registry.list_temp_folder_items(dir.path().parent_path().string())),
            sorted({folder, top, inner}));
  // A file's own path is not inside itself, so listing it as a folder gives nothing.
  EXPECT_TRUE(registry.list_temp_folder_items(inner).empty());
}

TEST(TempFolderRegistry, TheRootFolderHoldsEveryPath) {
  TempFolderRegistry registry;
  const std::uint64_t generation = registry.begin_temp_folder_session("/");
  // Without its trailing separator the root's key is the empty string. Paths below it must still
  // match, although the key holds no folder name to compare with.
  EXPECT_EQ(registry.find_temp_folder("/x/y.png"), (TempSession{"", generation}));
  registry.add_temp_item_path(item_id_for_path("/x/y.png"), "/x/y.png");
  EXPECT_EQ(registry.list_temp_folder_items("/"), std::vector<std::string>{"/x/y.png"});
}

}  // namespace
}  // namespace lorvane::folders
