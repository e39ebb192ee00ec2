// Extraction into folders and to chosen files: free names, entry names that try to leave the folder,
// links planted under the chosen name, replacing a chosen file whole, the error texts, and the commands.
#include "archive/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/program.h"
#include "archive/support/zip_writer.h"
#include "commands/dispatcher.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::write_zip;

// Checks how archive entries become files on disk, from the pure naming functions up to the
// commands that call the extraction. An entry name is first reduced to a safe last component, then
// numbered until a free name is found in the target folder, while a file chosen by its full path
// is replaced instead. The naming tests run on tables of cases without touching the disk; the
// others extract from a zip built anew for each test and compare returned paths, file contents and
// folder listings.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted to be comparable with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExtractNames, OnlyTheLastComponentIsKept) {
  // Both separators count, and what remains must be usable as a file name: an empty component, "."
  // and ".." fall back to "extracted_file", while "..." is an ordinary name. The NUL case passes
  // its length of 3, since the literal would otherwise end after "a".
  const std::pair<std::string, std::string> cases[] = {
      {"sub/a.jpg", "a.jpg"},
      {"a\\b.png", "b.png"},
      {"../../x", "x"},
      {"/etc/x", "x"},
      {"C:evil.png", "C:evil.png"},
      {"dir/..", "extracted_file"},
      {"dir/.", "extracted_file"},
      {".", "extracted_file"},
      {"..", "extracted_file"},
      {"", "extracted_file"},
      {"a/", "extracted_file"},
      {std::string("a\0b", 3), "a_b"},
      {"...", "..."},
  };
  for (const auto& [entry, file] : cases) EXPECT_EQ(extract_file_name(entry), file) << entry;
}

TEST(ExtractNames, CandidatesNumberTheStem) {
  // Zero means the name unchanged. The counter goes before the last dot, so "archive.tar.gz" keeps
  // only ".gz" behind it. A leading dot starts no extension, which puts the counter of ".hidden"
  // at the end, and the lone final dot of "x." is kept as the extension.
  const std::tuple<std::string, std::uint64_t, std::string> cases[] = {
      {"page01.jpg", 0, "page01.jpg"},
      {"page01.jpg", 2, "page01 (2).jpg"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".hidden", 1, ".hidden (1)"},
      {"README", 12, "README (12)"},
      {"x.", 1, "x (1)."},
  };
  for (const auto& [name, n, candidate] : cases) EXPECT_EQ(extract_candidate_name(name, n), candidate);
}

TEST(ExtractNames, CandidatesFitTheNameLimitAtACharacterBoundary) {
  const std::string kana = "\xE3\x83\x9A";  // one three-byte character
  // With ".jpg" the limit of 255 bytes leaves 251 for the stem. The loop stops at 83 characters,
  // 249 bytes, because one more would make 252.
  std::string kana_stem;
  while (kana_stem.size() + kana.size() <= 251) kana_stem += kana;  // 249 bytes
  // The limit counts bytes, and the stem gives way before the counter or a short extension does.
  // For n 1, " (1)" and ".png" take 4 bytes each, so 255 leaves 247 for the stem; " (10)" takes 5
  // and leaves 246. With a limit of 12, "abcdef.txt" keeps 12 - 4 - 4 = 4 bytes, "abcd".
  const std::tuple<std::string, std::uint64_t, std::size_t, std::string> cases[] = {
      {std::string(251, 'n') + ".png", 0, 255, std::string(251, 'n') + ".png"},
      {std::string(251, 'n') + ".png", 1, 255, std::string(247, 'n') + " (1).png"},
      {std::string(251, 'n') + ".png", 10, 255, std::string(246, 'n') + " (10).png"},
      {std::string(300, 'n') + ".png", 0, 255, std::string(251, 'n') + ".png"},
      {std::string(300, 'n'), 2, 255, std::string(251, 'n') + " (2)"},
      // 249 bytes of kana and ".jpg": the counter leaves room for 247 bytes, cut back to 246.
      {kana_stem + ".jpg", 1, 255, kana_stem.substr(0, 246) + " (1).jpg"},
      {"abcdef.txt", 3, 12, "abcd (3).txt"},
      // An extension too long to keep beside the counter is cut as part of the stem.
      {"a." + std::string(20, 'e'), 1, 12, "a.eeeeee (1)"},
  };
  for (const auto& [name, n, limit, candidate] : cases) {
    EXPECT_EQ(extract_candidate_name(name, n, limit), candidate) << name.size() << " bytes, n " << n;
  }
  // Called without a limit, the function must give the same result as with 255.
  EXPECT_EQ(extract_candidate_name(std::string(251, 'n') + ".png", 1), std::string(247, 'n') + " (1).png");
}

TEST(ExtractNames, ACutNeverLeavesANameWithoutAStemOrAFoldersName) {
  const std::string kana = "\xE3\x83\x9A";
  std::string kana_ten;
  for (int i = 0; i < 10; ++i) kana_ten += kana;
  const std::string loose(300, '\x80');  // continuation bytes that begin no character
  const std::tuple<std::string, std::uint64_t, std::size_t, std::string> cases[] = {
      // Bytes that are no character are cut where they stand, not backed over to nothing.
      {loose, 0, 255, loose.substr(0, 255)},
      {loose + ".png", 1, 255, loose.substr(0, 247) + " (1).png"},
      {".." + loose.substr(0, 30), 0, 24, ".." + loose.substr(0, 22)},
      // A first character wider than the room left, or a cut that leaves "..": the stem "file".
      {kana_ten, UINT64_MAX, 24, "f (18446744073709551615)"},
      {".." + kana, 0, 4, "file"},
      {"", 1, 255, "file (1)"},
  };
  for (const auto& [name, n, limit, candidate] : cases) {
    EXPECT_EQ(extract_candidate_name(name, n, limit), candidate) << name.size() << " bytes, n " << n;
  }
}

// Gives each test its own zip and an output path inside a temporary folder. Tests may rewrite zip_
// or point out_ elsewhere before extracting, since to_folder reads both at the time of the call.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = (dir_ / "book.zip").string();
    // Several entries share a last component on purpose: two end in "cover.png" and two in "x", so
    // extracting both of a pair into one folder makes their names collide.
    write_zip(zip_, {{"page01.jpg", "first page"},
                     {"a/cover.png", "cover a"},
                     {"b/cover.png", "cover b"},
                     {"../../x", "climbing"},
                     {"/etc/x", "rooted"},
                     {"sub/archive.tar.gz", "tarball"}});
    // Only the path is set. The folder does not exist yet, so a first extraction has to create it.
    out_ = dir_ / "out";
  }

  // Extracts one entry into out_ and returns the path written. A failure is recorded without
  // ending the test, and the empty string returned then makes the caller's comparison fail as
  // well. The error is read only when the check fails, because gtest evaluates the streamed
  // message only in that case.
  std::string to_folder(const std::string& entry) {
    Result<std::string> path = extract_entry_to_folder(zip_, entry, out_.string());
    EXPECT_TRUE(path.ok()) << path.error();
    return path.ok() ? *path : std::string();
  }

  test::TempDir dir_;
  std::string zip_;
  fs::path out_;
};

TEST_F(ExtractTest, RepeatedExtractionsTakeTheNextFreeName) {
  EXPECT_EQ(to_folder("page01.jpg"), (out_ / "page01.jpg").string());
  EXPECT_EQ(to_folder("page01.jpg"), (out_ / "page01 (1).jpg").string());
  EXPECT_EQ(to_folder("page01.jpg"), (out_ / "page01 (2).jpg").string());
  EXPECT_EQ(test::read_file(out_ / "page01 (2).jpg"), "first page");

  // A file that no extraction wrote counts as taken too, so its content must survive and the entry
  // moves on to the next number.
  test::write_file(out_ / "archive.tar.gz", "mine");
  EXPECT_EQ(to_folder("sub/archive.tar.gz"), (out_ / "archive.tar (1).gz").string());
  EXPECT_EQ(test::read_file(out_ / "archive.tar.gz"), "mine");
}

// A folder where every name tried is taken answers with an error rather than trying for ever.
TEST_F(ExtractTest, AFolderWhoseEveryNameTriedIsTakenAnswersWithAnError) {
  fs::create_directories(out_);
  // Starting at 0 takes the plain name as well as " (1)" to " (9999)", which together are the
  // 10000 tries named in the error.
  for (std::uint64_t n = 0; n < kMostExtractNameTries; ++n)
    test::write_file(out_ / extract_candidate_name("page01.jpg", n), "");
  Result<std::string> path = extract_entry_to_folder(zip_, "page01.jpg", out_.string());
  ASSERT_FALSE(path.ok()) << *path;
  EXPECT_EQ(path.error(), "Failed to write extracted file: no free file name after 10000 tries");
  // The count is unchanged, so the failed attempt left no extra file in the folder.
  EXPECT_EQ(static_cast<std::uint64_t>(std::distance(fs::directory_iterator(out_), fs::directory_iterator())),
            kMostExtractNameTries);
}

TEST_F(ExtractTest, ANameAtTheFileSystemsLimitExtractsAgainUnderAShortenedStem) {
  // The name is 251 + 4 = 255 bytes, so adding a counter without shortening the stem would exceed
  // the limit. The "long/" prefix is dropped before the name is measured.
  const std::string name = std::string(251, 'n') + ".png";
  write_zip(zip_, {{"long/" + name, "long name"}});
  EXPECT_EQ(to_folder("long/" + name), (out_ / name).string());
  EXPECT_EQ(to_folder("long/" + name), (out_ / (std::string(247, 'n') + " (1).png")).string());
  EXPECT_EQ(test::read_file(out_ / (std::string(247, 'n') + " (1).png")), "long name");
}

TEST_F(ExtractTest, NamesThatLeaveTheFolderLandInsideUnderTheirLastComponent) {
  out_ = dir_ / "a" / "b" / "out";  // so that "../../x" would stay inside the test's folder
  EXPECT_EQ(to_folder("../../x"), (out_ / "x").string());
  // "/etc/x" is reduced to the same "x" as the entry before it, so it takes the first numbered
  // name.
  EXPECT_EQ(to_folder("/etc/x"), (out_ / "x (1)").string());
  EXPECT_EQ(test::read_file(out_ / "x"), "climbing");
  EXPECT_EQ(test::read_file(out_ / "x (1)"), "rooted");
  // From a/b/out, "../../x" would resolve to a/x, and one step up would give a/b/x. Neither may
  // appear.
  EXPECT_FALSE(fs::exists(dir_ / "a" / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "x"));
}

TEST_F(ExtractTest, ALinkPlantedUnderTheNameIsNeverFollowed) {
  fs::create_directories(out_);
  const fs::path victim = dir_.write("victim.txt", "keep me");
  fs::create_symlink(victim, out_ / "page01.jpg");
  fs::create_symlink(dir_ / "planted.png", out_ / "cover.png");  // dangling: would create a file outside

  // A link makes its name taken whether or not its target exists, so both entries get a numbered
  // name.
  EXPECT_EQ(to_folder("page01.jpg"), (out_ / "page01 (1).jpg").string());
  EXPECT_EQ(to_folder("a/cover.png"), (out_ / "cover (1).png").string());
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "planted.png"));
  EXPECT_TRUE(fs::is_symlink(out_ / "page01.jpg"));
}

TEST_F(ExtractTest, AListIsWrittenInRequestOrderAndStopsAtTheFirstFailure) {
  // Both entries reduce to "cover.png", so the order of the request decides which one keeps the
  // plain name.
  Result<std::vector<std::string>> both =
      extract_entries_to_folder(zip_, {"a/cover.png", "b/cover.png"}, out_.string());
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(*both,
            (std::vector<std::string>{(out_ / "cover.png").string(), (out_ / "cover (1).png").string()}));
  EXPECT_EQ(test::read_file(out_ / "cover (1).png"), "cover b");

  const fs::path other = dir_ / "other";
  // The file written before the failure stays, and the entry listed after the missing one is not
  // extracted. A caller who gets this error can therefore find part of the list on disk.
  Result<std::vector<std::string>> failed =
      extract_entries_to_folder(zip_, {"page01.jpg", "missing.png", "a/cover.png"}, other.string());
  EXPECT_EQ(failed.error(), "Entry 'missing.png' not found in zip archive");
  EXPECT_EQ(names_in(other), std::vector<std::string>{"page01.jpg"});

  const fs::path empty = dir_ / "deep" / "empty";
  // An empty list still creates the target folder with its parents and succeeds with no paths.
  Result<std::vector<std::string>> none = extract_entries_to_folder(zip_, {}, empty.string());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::is_directory(empty));
}

TEST_F(ExtractTest, AChosenFileIsReplacedWholeAndItsFoldersAreMade) {
  const fs::path made = dir_ / "new" / "deeper" / "page.jpg";
  Result<std::string> written = extract_entry_to_file(zip_, "page01.jpg", made.string());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, made.string());
  EXPECT_EQ(test::read_file(made), "first page");

  // Replaced, keeping its permissions, with nothing left beside it.
  fs::create_directories(dir_ / "saved");
  // The old content is longer than the seven bytes of "cover a", so a write that failed to shorten
  // the file would leave a visible tail.
  const fs::path existing = dir_.write("saved/cover.png", "an older and much longer file");
  // Access for the owner alone is narrower than what a new file commonly gets, so lost permissions
  // would show in the check below.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(extract_entry_to_file(zip_, "a/cover.png", existing.string()).ok());
  EXPECT_EQ(test::read_file(existing), "cover a");
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The listing would reveal a temporary file left beside the replaced one.
  EXPECT_EQ(names_in(existing.parent_path()), std::vector<std::string>{"cover.png"});

  // A link at the chosen path is replaced by the file; what it pointed at stays.
  const fs::path victim = dir_.write("victim.txt", "keep me");
  // This is the opposite of extraction into a folder, where a link makes its name taken: a path
  // chosen by the caller is replaced, link included.
  fs::create_symlink(victim, dir_ / "saved" / "link.png");
  ASSERT_TRUE(extract_entry_to_file(zip_, "b/cover.png", (dir_ / "saved" / "link.png").string()).ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / "saved" / "link.png"));
  EXPECT_EQ(test::read_file(dir_ / "saved" / "link.png"), "cover b");
  EXPECT_EQ(test::read_file(victim), "keep me");

  // A name as long as a name may be still has room for the temporary file beside it.
  const fs::path longest = dir_ / "saved" / (std::string(251, 'n') + ".jpg");
  ASSERT_TRUE(extract_entry_to_file(zip_, "page01.jpg", longest.string()).ok());
  EXPECT_EQ(test::read_file(longest), "first page");
}

TEST_F(ExtractTest, AFailedReplacementLeavesTheChosenFileAndNoTemporaryFile) {
  fs::create_directories(dir_ / "saved");
  const fs::path existing = dir_.write("saved/cover.png", "old");
  EXPECT_EQ(extract_entry_to_file(zip_, "gone.png", existing.string()).error(),
            "Entry 'gone.png' not found in zip archive");
  EXPECT_EQ(test::read_file(existing), "old");

  // A folder cannot be replaced by a file, and the one inside it keeps it from being removed as
  // empty. The failure therefore comes at the final write, after the entry was found.
  fs::create_directories(dir_ / "saved" / "folder" / "inside");
  Result<std::string> over_folder =
      extract_entry_to_file(zip_, "page01.jpg", (dir_ / "saved" / "folder").string());
  ASSERT_FALSE(over_folder.ok());
  EXPECT_TRUE(over_folder.error().starts_with("Failed to write extracted file: ")) << over_folder.error();
  EXPECT_EQ(names_in(dir_ / "saved"), (std::vector<std::string>{"cover.png", "folder"}));
}

TEST_F(ExtractTest, RefusalsComeInTheirOrder) {
  EXPECT_EQ(extract_entry_to_folder((dir_ / "gone.zip").string(), "x", out_.string()).error(),
            "Archive file does not exist");
  // The check for the archive comes before any folder is made, so a wrong archive path leaves
  // nothing behind.
  EXPECT_FALSE(fs::exists(out_));

  const std::string cbz = dir_.write("book.cbz", "whatever").string();
  EXPECT_EQ(extract_entry_to_folder(cbz, "page01.jpg", out_.string()).error(), "Unsupported archive format");
  EXPECT_TRUE(fs::is_directory(out_));  // folders come before the format check
  EXPECT_EQ(extract_entry_to_file(cbz, "page01.jpg", (dir_ / "p" / "f.jpg").string()).error(),
            "Unsupported archive format");
  EXPECT_TRUE(fs::is_directory(dir_ / "p"));

  // A plain file stands where a folder is needed, so no folder can be created below it. The two
  // functions report this with different texts, one for the target and one for the parent.
  const fs::path file = dir_.write("plain", "a file");
  Result<std::string> blocked = extract_entry_to_folder(zip_, "page01.jpg", (file / "sub").string());
  EXPECT_TRUE(blocked.error().starts_with("Failed to create target directory: ")) << blocked.error();
  Result<std::string> no_parent =
      extract_entry_to_file(zip_, "page01.jpg", (file / "sub" / "f.jpg").string());
  EXPECT_TRUE(no_parent.error().starts_with("Failed to create parent directory: ")) << no_parent.error();
}

// Adds a dispatcher to the extraction fixture so that the same zip can be reached by id and by
// path. Only the id lookup is filled in here; no catalog is opened for these commands.
class ExtractCommandsTest : public ExtractTest {
 protected:
  void SetUp() override {
    // The base builds the zip and sets zip_, which the lookup below hands out for "book".
    ExtractTest::SetUp();
    state_.resolve_temp_item_path = [this](const std::string& id) -> std::optional<std::string> {
      if (id == "book") return zip_;
      return std::nullopt;
    };
  }

  commands::Reply call(std::string name, const json::Value& args) {
    return test::call_command(dispatcher_, std::move(name), json::write(args));
  }

  // Builds the argument object from key and value pairs; a key given twice keeps its last value.
  json::Value args(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object object;
    for (const auto& [key, value] : members) object.insert_or_assign(key, value);
    return json::Value(std::move(object));
  }

  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(ExtractCommandsTest, TheIdAndPathCommandsAnswerThePathsWritten) {
  const json::Value folder(out_.string());
  commands::Reply one = call("extract_archive_entry_by_id", args({{"archiveId", json::Value("book")},
                                                                  {"entryName", json::Value("page01.jpg")},
                                                                  {"targetFolder", folder}}));
  // The reply is the written path as a JSON string, so the expected text is encoded the same way
  // to match quotes and escapes.
  EXPECT_EQ(one.body(), json::to_text((out_ / "page01.jpg").string()));

  json::Array names;
  names.emplace_back("a/cover.png");
  names.emplace_back("b/cover.png");
  commands::Reply list = call("extract_archive_entries_to_folder", args({{"archivePath", json::Value(zip_)},
                                                                         {"entryNames", json::Value(names)},
                                                                         {"targetFolder", folder}}));
  // The list command answers with an array in request order, with the second cover already under
  // its numbered name.
  EXPECT_EQ(list.body(), json::to_text(std::vector<std::string>{(out_ / "cover.png").string(),
                                                                (out_ / "cover (1).png").string()}));

  const fs::path chosen = dir_ / "chosen.jpg";
  commands::Reply file =
      call("extract_archive_file_by_id", args({{"archiveId", json::Value("book")},
                                               {"entryName", json::Value("page01.jpg")},
                                               {"destinationFilePath", json::Value(chosen.string())}}));
  EXPECT_EQ(file.body(), json::to_text(chosen.string()));
  EXPECT_EQ(test::read_file(chosen), "first page");

  // The list form by id must refuse an unknown id with an error reply before anything is extracted
  // for it.
  commands::Reply unknown = call("extract_archive_entries_by_id", args({{"archiveId", json::Value("nope")},
                                                                        {"entryNames", json::Value(names)},
                                                                        {"targetFolder", folder}}));
  EXPECT_TRUE(unknown.is_error());
  EXPECT_EQ(unknown.body(), "Item is no longer registered: nope");
}

}  // namespace
}  // namespace lorvane::archive
