// settings.json: reading, writing, the merge of a save, the settings lock, and the two settings commands.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/program.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/sync.h"
#include "shell/data_dir.h"
#include "shell/settings.h"
#include "shell/settings_file.h"
#include "shell/support/processes.h"
#include "support/call_command.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lorvane::shell {

using namespace lorvane::commands;
namespace {

using lorvane::test::call_command;
using lorvane::test::read_file;
using lorvane::test::TempDir;
using lorvane::test::write_file;
using lorvane::testing::ended_process;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets just the four fields that a save has to bring. The others stay unset, which lets the merge
// tests see what a save does with a key it was not given.
AppSettings required_only() {
  AppSettings settings;
  settings.is_sidebar_open = false;
  settings.layout_mode = "River";
  settings.grid_size = "large";
  settings.sort_by = "name_asc";
  return settings;
}

// Runs `work` on a thread of its own. A regression that blocks it on the FIFO at `fifo` fails the test after
// a bounded wait and is then set free by a writer that opens and closes the FIFO, so the test never hangs.
template <typename Work>
auto without_blocking_on(const std::filesystem::path& fifo, Work work) -> std::optional<decltype(work())> {
  std::packaged_task<decltype(work())()> task(std::move(work));
  // The future has to be taken before the task is moved into the thread.
  auto done = task.get_future();
  std::thread worker(std::move(task));
  // Remembers whether the work ended by itself in time. The loop below may set it free later, and
  // that must not pass for success.
  const bool answered = done.wait_for(test::kHangGuard) == std::future_status::ready;
  // The open fails while no reader has the FIFO open, so it is tried again every 50 ms. Opening
  // releases a reader stuck in open, and closing gives it the end of the file. The loop goes on
  // because the work may open the FIFO more than once; if the work is already done, the loop body
  // never runs.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // O_NONBLOCK keeps this thread from getting stuck itself: without a reader the open fails at
    // once instead of waiting for one.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  // Joins on both ways out, because the work refers to objects of the calling test.
  worker.join();
  if (!answered) {
    ADD_FAILURE() << "blocked on the FIFO " << fifo;
    return std::nullopt;
  }
  // An exception thrown by the work is thrown again here, in the thread of the test.
  return done.get();
}

// Tests the settings functions directly, without commands. The temporary folder exists from the
// start but has no settings.json, so each test decides what the file is at first.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "settings.json"; }

  // Reads the file back through the same reader as the program. A failed read is reported as a
  // test failure and gives an empty record, so the caller can go on.
  AppSettings stored() const {
    Result<AppSettings> read = read_settings_file(path());
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? *read : AppSettings{};
  }

  TempDir dir_;
};

// Plain reading has no side effects: neither the file nor its folder appears because somebody
// asked for the settings.
TEST_F(SettingsFileTest, MissingFileOrFolderReadsAsDefaultsAndWritesNothing) {
  EXPECT_EQ(stored(), default_app_settings());
  EXPECT_FALSE(std::filesystem::exists(path()));

  Result<AppSettings> no_folder = read_settings_file(dir_.path() / "absent" / "settings.json");
  ASSERT_TRUE(no_folder.ok());
  EXPECT_EQ(*no_folder, default_app_settings());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "absent"));
}

TEST_F(SettingsFileTest, LoadCreatesTheDataFolderButNoFile) {
  // Two levels are missing here, so loading has to create the parent folder too. This is the
  // difference from read_settings_file, which creates nothing.
  std::filesystem::path data = dir_.path() / "first" / "data";
  Result<AppSettings> loaded = load_app_settings(data);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, default_app_settings());
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
}

TEST_F(SettingsFileTest, FileThatIsNoRecordFailsWithTheReadersMessage) {
  const struct {
    const char* label;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty file", "", ""},
      {"empty array", "[]",
       "invalid length 1, expected struct AppSettings with 22 elements at line 1 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}", ""},
      {"second object", "{} {}", ""},
  };
  for (const auto& c : cases) {
    write_file(path(), c.bytes);
    Result<AppSettings> read = read_settings_file(path());
    ASSERT_FALSE(read.ok()) << c.label;
    if (!c.message.empty()) {
      EXPECT_EQ(read.error(), c.message) << c.label;
    }
    EXPECT_THAT(read.error(), HasSubstr(" at line 1 column ")) << c.label;
  }
}

// A folder at the path is different from a missing file: it must give an error, not the defaults.
TEST_F(SettingsFileTest, UnreadableFileFailsWithTheSystemsText) {
  std::filesystem::create_directory(path());
  Result<AppSettings> read = read_settings_file(path());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Is a directory (os error 21)");
}

// Each case puts another kind of file at the same path. The read has to refuse what is not a
// regular file without waiting for a FIFO's writer or reading a device that never ends, and has to
// keep to the size limit exactly.
TEST_F(SettingsFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string record = write_app_settings(required_only(), json::Style::kPretty);
  // Spaces after the closing brace are valid JSON white space. They bring the file to exactly
  // kSettingsFileMaxBytes without changing the record in it.
  const std::string at_limit = record + std::string(kSettingsFileMaxBytes - record.size(), ' ');
  const struct {
    const char* label;
    std::function<void()> make;
    std::string error;  // "" when the record reads
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); }, "Invalid argument (os error 22)"},
      {"link to a device", [&] { std::filesystem::create_symlink("/dev/null", path()); },
       "Invalid argument (os error 22)"},
      {"link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", path()); },
       "Invalid argument (os error 22)"},
      {"at the size limit", [&] { write_file(path(), at_limit); }, ""},
      {"one byte over it", [&] { write_file(path(), at_limit + " "); }, "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    // Removes what the case before left. For a link this takes away the link itself and not the
    // device it points to.
    std::filesystem::remove(path());
    c.make();
    // Two layers of result: an empty optional means the read hung, while the Result inside it
    // holds the record or the error of a read that came back.
    std::optional<Result<AppSettings>> read =
        without_blocking_on(path(), [this] { return read_settings_file(path()); });
    ASSERT_TRUE(read.has_value()) << c.label;
    if (c.error.empty()) {
      ASSERT_TRUE(read->ok()) << c.label << ": " << read->error();
      EXPECT_EQ(**read, required_only()) << c.label;
    } else {
      // ASSERT: a regressed read of the endless device is never reached after a regressed one of /dev/null.
      ASSERT_FALSE(read->ok()) << c.label;
      ASSERT_EQ(read->error(), c.error) << c.label;
    }
  }
}

// A save reads the stored record before it merges, so it meets the FIFO too. It has to fail there
// and must not put a regular file in its place.
TEST_F(SettingsFileTest, SaveOntoAFifoFailsWithoutBlockingAndLeavesIt) {
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  std::optional<Status> saved =
      without_blocking_on(path(), [this] { return merge_and_save_settings(path(), required_only()); });
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->ok());
  EXPECT_EQ(saved->error(), "Invalid argument (os error 22)");
  struct stat info {};
  // lstat describes the entry at the path itself, so a FIFO replaced by a file or a link would be
  // noticed.
  ASSERT_EQ(::lstat(path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SettingsFileTest, StartUpRemovesTheTemporaryFilesOfEndedRuns) {
  // The three ids stand for a process that has ended, this process, and one that is still running,
  // namely the parent.
  const std::string gone = std::to_string(ended_process());
  const std::string self = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());
  // A name counts as a temporary file only in the full form: settings.json.tmp-, a process id, a
  // dash and a number. Those with no number, with a letter after it, with a second dash before the
  // id or with another base name must stay, even though their process has ended.
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {"settings.json.tmp-" + gone + "-0", false},
      // An earlier run that had this process's id: none of this process's saves has begun.
      {"settings.json.tmp-" + self + "-12", false},
      // Another running program on the same folder may be writing it.
      {"settings.json.tmp-" + running + "-0", true},
      {"settings.json", true},
      {"settings.json.tmp-notes", true},
      {"settings.json.tmp-" + gone + "-", true},
      {"settings.json.tmp-" + gone + "-1x", true},
      {"settings.json.tmp--" + gone + "-0", true},
      {"other.json.tmp-" + gone + "-0", true},
  };
  for (const auto& file : files) write_file(dir_.path() / file.name, "{}");
  // The two removed files are the one of the ended process and the one that bears this process's
  // own id.
  EXPECT_EQ(remove_leftover_settings_temporaries(dir_.path()), 2u);
  for (const auto& file : files)
    EXPECT_EQ(std::filesystem::exists(dir_.path() / file.name), file.kept) << file.name;
  // A folder that does not exist counts as nothing to remove and is not an error.
  EXPECT_EQ(remove_leftover_settings_temporaries(dir_.path() / "absent"), 0u);
}

// Writing leaves the folder to the caller: with no folder it fails and creates none. Loading, by
// contrast, makes the folder.
TEST_F(SettingsFileTest, WriteCreatesNoFolderAndLeavesNoTemporaryFile) {
  Status missing = write_settings_file(dir_.path() / "absent" / "settings.json", default_app_settings());
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), EndsWith(" (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "absent"));

  // The first write creates the file and the second replaces it, so both ways are covered before
  // the folder is checked for leftovers.
  ASSERT_TRUE(write_settings_file(path(), default_app_settings()).ok());
  ASSERT_TRUE(write_settings_file(path(), required_only()).ok());
  EXPECT_EQ(read_file(path()), write_app_settings(required_only(), json::Style::kPretty));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "settings.json");
  }
  EXPECT_EQ(entries, 1u);
}

// A settings file made private by its user must stay private after a save, although the content is
// replaced.
TEST_F(SettingsFileTest, WriteKeepsThePermissionsOfTheFileItReplaces) {
  ASSERT_TRUE(write_settings_file(path(), default_app_settings()).ok());
  ASSERT_EQ(::chmod(path().c_str(), 0600), 0);
  ASSERT_TRUE(write_settings_file(path(), required_only()).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // st_mode also holds the file type, so the mask keeps only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, SaveOfTheRequiredKeysOntoNoFileTakesTheRestFromTheDefaults) {
  ASSERT_TRUE(merge_and_save_settings(path(), required_only()).ok());
  // Compares the full text, which fixes the form of the file: keys in record order and not sorted,
  // two spaces of indent, unset values as null, whole window sizes with .0, and no line break at
  // the end.
  EXPECT_EQ(read_file(path()), R"({
  "theme": "dark",
  "is_sidebar_open": false,
  "layout_mode": "River",
  "grid_size": "large",
  "sort_by": "name_asc",
  "selected_folder": null,
  "selected_media_types": null,
  "selected_extensions": null,
  "only_favorites": null,
  "only_with_metadata": null,
  "only_without_metadata": null,
  "max_dimension": null,
  "quick_scan_on_startup": null,
  "archive_default_comic_mode": false,
  "window_width": 1280.0,
  "window_height": 800.0,
  "window_x": null,
  "window_y": null,
  "is_maximized": false,
  "disable_gpu": false,
  "analysis_paused": false,
  "analysis_io_profile": null
})");
}

// Takes both stored values, each with a save that leaves the key out and one that asks for the
// opposite. In all four cases the stored value has to win.
TEST_F(SettingsFileTest, SaveNeverChangesAnalysisPaused) {
  for (bool stored_paused : {false, true}) {
    AppSettings on_disk = default_app_settings();
    on_disk.analysis_paused = stored_paused;
    ASSERT_TRUE(write_settings_file(path(), on_disk).ok());
    for (std::optional<bool> incoming : {std::optional<bool>(), std::optional<bool>(!stored_paused)}) {
      AppSettings save = required_only();
      save.analysis_paused = incoming;
      ASSERT_TRUE(merge_and_save_settings(path(), save).ok());
      EXPECT_EQ(stored().analysis_paused, stored_paused);
    }
  }
}

// The stored values differ from the defaults, so a kept value cannot be mistaken for one that was
// reset. The exception is window_height, which is never set here and stays at the default of 800.
TEST_F(SettingsFileTest, UnsetKeysKeepOrClearTheStoredValueByKey) {
  AppSettings on_disk = default_app_settings();
  on_disk.theme = "light";
  on_disk.window_x = -32000.0;
  on_disk.window_y = 10.0;
  on_disk.window_width = 900.0;
  on_disk.is_maximized = true;
  on_disk.disable_gpu = true;
  on_disk.archive_default_comic_mode = true;
  on_disk.selected_folder = "/media/pictures";
  on_disk.max_dimension = 256;
  on_disk.selected_extensions = std::vector<std::string>{"png"};
  // Stored as false, so the check below tells a cleared key from one that kept its false.
  on_disk.quick_scan_on_startup = false;
  ASSERT_TRUE(write_settings_file(path(), on_disk).ok());

  ASSERT_TRUE(merge_and_save_settings(path(), required_only()).ok());
  AppSettings after = stored();
  // Kept: a save cannot clear them.
  EXPECT_EQ(after.theme, "light");
  EXPECT_EQ(after.window_x, -32000.0);
  EXPECT_EQ(after.window_y, 10.0);
  EXPECT_EQ(after.window_width, 900.0);
  EXPECT_EQ(after.window_height, 800.0);
  EXPECT_EQ(after.is_maximized, true);
  EXPECT_EQ(after.disable_gpu, true);
  EXPECT_EQ(after.archive_default_comic_mode, true);
  // Cleared: the page's record decides them.
  EXPECT_FALSE(after.selected_folder.has_value());
  EXPECT_FALSE(after.max_dimension.has_value());
  EXPECT_FALSE(after.selected_extensions.has_value());
  EXPECT_FALSE(after.quick_scan_on_startup.has_value());
  EXPECT_FALSE(after.analysis_io_profile.has_value());
  EXPECT_EQ(after.layout_mode, "River");

  // The second save shows that the kept keys can still be changed, each by itself: window_x goes
  // from -32000 to 5 while window_y, which is not sent, stays at 10.
  AppSettings save = required_only();
  save.theme = "system";
  save.window_x = 5.0;
  save.analysis_io_profile = "high";
  ASSERT_TRUE(merge_and_save_settings(path(), save).ok());
  after = stored();
  EXPECT_EQ(after.theme, "system");
  EXPECT_EQ(after.window_x, 5.0);
  EXPECT_EQ(after.window_y, 10.0);
  EXPECT_EQ(after.analysis_io_profile, "high");
}

// A save needs the stored record for the merge. If it treated a damaged file as missing, it would
// write defaults over content the user might still repair, so it fails with the reader's own error
// and leaves the bytes alone.
TEST_F(SettingsFileTest, StoredFileThatCannotBeReadFailsTheSaveWithoutTouchingIt) {
  for (const char* bytes : {"[]", "", "{\"is_sidebar_open\":true", "{} trailing"}) {
    write_file(path(), bytes);
    Result<AppSettings> read_error = read_settings_file(path());
    ASSERT_FALSE(read_error.ok());
    Status saved = merge_and_save_settings(path(), required_only());
    ASSERT_FALSE(saved.ok()) << bytes;
    EXPECT_EQ(saved.error(), read_error.error());
    EXPECT_EQ(read_file(path()), bytes);
  }
}

TEST_F(SettingsFileTest, SavingTheSameRecordTwiceWritesIdenticalFiles) {
  AppSettings save = required_only();
  // In double arithmetic this sum is 0.30000000000000004 and not 0.3, so the test covers a number
  // that needs all its digits.
  save.window_x = 0.1 + 0.2;
  save.selected_media_types = std::vector<std::string>{"image"};
  ASSERT_TRUE(merge_and_save_settings(path(), save).ok());
  std::string first = read_file(path());
  ASSERT_TRUE(merge_and_save_settings(path(), save).ok());
  EXPECT_EQ(read_file(path()), first);
  EXPECT_THAT(first, EndsWith("\n}"));
}

// A lock whose holder failed inside counts as poisoned. Load and save must then both answer an
// error instead of working on settings that may be half changed.
TEST_F(SettingsFileTest, PoisonedLockFailsLoadAndSaveWithoutTouchingTheFile) {
  ASSERT_TRUE(write_settings_file(path(), default_app_settings()).ok());
  std::string before = read_file(path());
  try {
    // The exception leaves the block while guard is held, so the guard's destructor runs during
    // unwinding, and that marks the lock as poisoned.
    PoisonableMutex::Guard guard = settings_lock().lock();
    throw std::runtime_error("a holder fails inside");
  } catch (const std::runtime_error&) {
  }
  // settings_lock() is shared with the other tests in this process. Clearing it in a destructor
  // works even when an ASSERT below leaves the test early; without that, later loads and saves
  // would fail too.
  struct ClearPoison {
    ~ClearPoison() { settings_lock().clear_poison(); }
  } clear_poison;

  Result<AppSettings> loaded = load_app_settings(dir_.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "poisoned lock: another task failed inside");
  Status saved = merge_and_save_settings(path(), required_only());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(read_file(path()), before);
}

// Runs the two settings commands through the program's command table. The data folder is only
// named here and not created, so a test can see which command makes it.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() : dispatcher_(table_, state_) {
    state_.data_dir = dir_.path() / "data";
    // Counts the wake-ups instead of starting a worker, so a test can check that a save wakes it
    // once and a refused save not at all.
    state_.wake_metadata_worker = [this] { ++wakes_; };
  }

  TempDir dir_;
  AppState state_;
  CommandTable table_ = app::build_command_table();
  Dispatcher dispatcher_;
  int wakes_ = 0;
};

// The answer to the page is compact, while the file on disk uses the pretty form. Asking for
// settings creates the data folder but no file.
TEST_F(SettingsCommandsTest, GetAnswersTheCompactRecord) {
  Reply reply = call_command(dispatcher_, "get_app_settings", "{}");
  ASSERT_EQ(reply.kind(), Reply::Kind::kJson) << reply.body();
  EXPECT_EQ(reply.body(), write_app_settings(default_app_settings(), json::Style::kCompact));
  EXPECT_TRUE(std::filesystem::is_directory(state_.data_dir));
  EXPECT_FALSE(std::filesystem::exists(state_.data_dir / "settings.json"));

  // Relies on the first call having created the data folder.
  write_file(state_.data_dir / "settings.json", "[]");
  Reply broken = call_command(dispatcher_, "get_app_settings", "{}");
  ASSERT_TRUE(broken.is_error());
  EXPECT_EQ(broken.body(),
            "invalid length 1, expected struct AppSettings with 22 elements at line 1 column 2");
}

TEST_F(SettingsCommandsTest, FifoSettingsFileIsAnsweredAtOnce) {
  // The FIFO needs its folder, and no command has run yet that would create it.
  std::filesystem::create_directories(state_.data_dir);
  const std::filesystem::path fifo = state_.data_dir / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both commands run inside one guarded task. Their order as arguments is not fixed by the
  // language, and it does not matter here, because both fail and neither changes the FIFO.
  std::optional<std::pair<Reply, Reply>> replies = without_blocking_on(fifo, [this] {
    return std::pair(call_command(dispatcher_, "get_app_settings", "{}"),
                     call_command(dispatcher_, "save_app_settings",
                                  R"({"settings":{"is_sidebar_open":true,"layout_mode":"Tile",)"
                                  R"("grid_size":"m","sort_by":"s"}})"));
  });
  ASSERT_TRUE(replies.has_value());
  const auto& [got, saved] = *replies;
  ASSERT_TRUE(got.is_error());
  EXPECT_EQ(got.body(), "Invalid argument (os error 22)");
  ASSERT_TRUE(saved.is_error());
  EXPECT_EQ(saved.body(), "Invalid argument (os error 22)");
  // The worker is woken only for a save that went through.
  EXPECT_EQ(wakes_, 0);
}

// Follows a save from the arguments to the file: the integer -8 is stored as -8.0, and the request
// to pause the analysis is dropped, since a save cannot change that key.
TEST_F(SettingsCommandsTest, SaveWritesTheMergedFileAndWakesTheWorker) {
  Reply reply =
      call_command(dispatcher_, "save_app_settings",
                   R"({"settings":{"is_sidebar_open":true,"layout_mode":"Masonry","grid_size":"small",)"
                   R"("sort_by":"date_asc","window_x":-8,"analysis_paused":true}})");
  ASSERT_EQ(reply.kind(), Reply::Kind::kJson) << reply.body();
  EXPECT_EQ(reply.body(), "null");
  EXPECT_EQ(wakes_, 1);
  std::string file = read_file(state_.data_dir / "settings.json");
  EXPECT_THAT(file, HasSubstr("\n  \"layout_mode\": \"Masonry\",\n"));
  EXPECT_THAT(file, HasSubstr("\n  \"window_x\": -8.0,\n"));
  EXPECT_THAT(file, HasSubstr("\n  \"analysis_paused\": false,\n"));

  // The record may also come as an array with the values in key order. Five values and 17 nulls
  // make up the 22 fields, and the first one, light, becomes the theme.
  std::string array = R"(["light",true,"Tile","medium","date_desc")";
  for (int position = 5; position < 22; ++position) array += ",null";
  Reply array_shape = call_command(dispatcher_, "save_app_settings", R"({"settings":)" + array + "]}");
  ASSERT_EQ(array_shape.kind(), Reply::Kind::kJson) << array_shape.body();
  EXPECT_EQ(wakes_, 2);
  EXPECT_THAT(read_file(state_.data_dir / "settings.json"), StartsWith("{\n  \"theme\": \"light\",\n"));
}

// Three saves fail at different points: with no settings argument, with a record that lacks a
// required field, and with a stored file that cannot be read.
TEST_F(SettingsCommandsTest, SaveFailuresLeaveTheFileAndTheWorkerAlone) {
  Reply missing = call_command(dispatcher_, "save_app_settings", "{}");
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(
      missing.body(),
      "invalid args `settings` for command `save_app_settings`: command save_app_settings missing required "
      "key settings");

  Reply invalid = call_command(dispatcher_, "save_app_settings", R"({"settings":{"is_sidebar_open":true}})");
  ASSERT_TRUE(invalid.is_error());
  EXPECT_EQ(invalid.body(),
            "invalid args `settings` for command `save_app_settings`: missing field `layout_mode`");
  // The first two saves are refused while the arguments are read, so no settings file has been
  // made.
  EXPECT_FALSE(std::filesystem::exists(state_.data_dir / "settings.json"));

  std::filesystem::create_directories(state_.data_dir);
  // An empty file is no valid record and has no first character, which is why the error names
  // column 0. It must still be empty after the failed save.
  write_file(state_.data_dir / "settings.json", "");
  Reply unreadable = call_command(
      dispatcher_, "save_app_settings",
      R"({"settings":{"is_sidebar_open":true,"layout_mode":"Tile","grid_size":"m","sort_by":"s"}})");
  ASSERT_TRUE(unreadable.is_error());
  EXPECT_THAT(unreadable.body(), EndsWith(" at line 1 column 0"));
  EXPECT_EQ(read_file(state_.data_dir / "settings.json"), "");
  EXPECT_EQ(wakes_, 0);
}

}  // namespace
}  // namespace lorvane::shell
