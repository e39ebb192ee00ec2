// lorvane-headless call, run as a program against a temporary data folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "shell/support/processes.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

// Each test starts the lorvane-headless program as a child process, waits for it to end and
// compares its exit status, output and error output. A fixture supplies a temporary folder, and
// the runs of one test share its data folder, so a later run sees what an earlier one stored. Some
// tests then open the settings file or the catalog database directly, which checks the stored
// result apart from what the program printed. Status 0 stands for an answer, 1 for a command's
// error and 2 for a malformed invocation.
extern char** environ;

namespace lorvane::shell {
namespace {

using lorvane::test::read_file;
using lorvane::test::TempDir;
using lorvane::test::write_file;
using lorvane::testing::ended_process;
using ::testing::StartsWith;

struct ProgramRun {
  // Stays -1 when the program could not be started and is -1 again when a signal ended it, so
  // neither case can pass for an expected exit status.
  int status = -1;
  std::string out;
  std::string err;
};

class HeadlessCallTest : public ::testing::Test {
 protected:
  // Runs lorvane-headless with the arguments, its output and error output caught in files.
  ProgramRun headless(std::vector<std::string> args) {
    const std::string binary = std::string(LORVANE_BINARY_DIR) + "/lorvane-headless";
    const std::filesystem::path out = dir_.path() / "stdout";
    const std::filesystem::path err = dir_.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files instead of pipes let the program write any amount while this process sits in waitpid;
    // a full pipe that nobody reads would block both. O_TRUNC matters because every run in a test
    // reuses the same two files.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The array borrows its pointers from binary and args, so both must stay alive and unchanged
    // until posix_spawn returns. The closing null pointer marks the end of the list.
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ProgramRun run;
    pid_t pid = 0;
    // posix_spawn reports failure through its return value, and pid is meaningful only when that
    // is 0. The file actions are no longer needed after the call and are destroyed on either
    // outcome.
    int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << binary;
      return run;
    }
    // The wait has to come before the files are read, or the output could still be incomplete.
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }

  ProgramRun call(const std::string& name, const std::string& args) {
    return headless({"call", name, args, "--data", data().string()});
  }

  // The fixture doesn't create this folder. A test that needs something in it before the first run
  // creates it itself.
  std::filesystem::path data() const { return dir_.path() / "data"; }

  TempDir dir_;
};

TEST_F(HeadlessCallTest, GetAppSettingsPrintsTheCompactDefaults) {
  ProgramRun run = call("get_app_settings", "{}");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      R"({"theme":"dark","is_sidebar_open":true,"layout_mode":"Tile","grid_size":"medium",)"
      R"("sort_by":"date_desc","selected_folder":null,"selected_media_types":null,"selected_extensions":null,)"
      R"("only_favorites":false,"only_with_metadata":false,"only_without_metadata":false,)"
      R"("max_dimension":null,"quick_scan_on_startup":true,"archive_default_comic_mode":false,)"
      R"("window_width":1280.0,"window_height":800.0,"window_x":null,"window_y":null,"is_maximized":false,)"
      R"("disable_gpu":false,"analysis_paused":false,"analysis_io_profile":"mid"})"
      "\n");
  // Reading the settings creates the data folder, yet the defaults are printed without being
  // saved.
  EXPECT_TRUE(std::filesystem::is_directory(data()));
  EXPECT_FALSE(std::filesystem::exists(data() / "settings.json"));
}

TEST_F(HeadlessCallTest, SaveAppSettingsWritesTheIndentedFile) {
  // Most keys are left out on purpose, to show what each becomes in the file: theme and the window
  // size get their defaults, while only_favorites and others are written as null. The whole number
  // -8 comes back as -8.0, and the analysis_paused sent as true is stored as false.
  ProgramRun run = call(
      "save_app_settings",
      R"({"settings":{"is_sidebar_open":false,"layout_mode":"River","grid_size":"small",)"
      R"("sort_by":"name_asc","selected_extensions":["png","jpg"],"window_x":-8,"analysis_paused":true}})");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(read_file(data() / "settings.json"), R"({
  "theme": "dark",
  "is_sidebar_open": false,
  "layout_mode": "River",
  "grid_size": "small",
  "sort_by": "name_asc",
  "selected_folder": null,
  "selected_media_types": null,
  "selected_extensions": [
    "png",
    "jpg"
  ],
  "only_favorites": null,
  "only_with_metadata": null,
  "only_without_metadata": null,
  "max_dimension": null,
  "quick_scan_on_startup": null,
  "archive_default_comic_mode": false,
  "window_width": 1280.0,
  "window_height": 800.0,
  "window_x": -8.0,
  "window_y": null,
  "is_maximized": false,
  "disable_gpu": false,
  "analysis_paused": false,
  "analysis_io_profile": null
})");

  // A second process has nothing but the file to go by, so this shows that the saved values are
  // read back.
  ProgramRun again = call("get_app_settings", "{}");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, StartsWith(R"({"theme":"dark","is_sidebar_open":false,"layout_mode":"River",)"));
}

TEST_F(HeadlessCallTest, StartUpRemovesTheSettingsTemporariesOfEndedRuns) {
  std::filesystem::create_directories(data());
  // The process id is part of the temporary's name, and that is what tells a leftover from a file
  // still in use. Both files hold the same text, so the id alone makes the difference.
  const std::filesystem::path leftover =
      data() / ("settings.json.tmp-" + std::to_string(ended_process()) + "-0");
  // This test's own process runs while the call starts, so its file may be in the middle of a save.
  const std::filesystem::path in_use = data() / ("settings.json.tmp-" + std::to_string(::getpid()) + "-0");
  write_file(leftover, "{");
  write_file(in_use, "{");
  ProgramRun run = call("get_app_settings", "{}");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(in_use));
}

TEST_F(HeadlessCallTest, ErrorsGoToTheErrorOutputWithStatusOne) {
  ProgramRun unknown = call("get_Items", "{}");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Command get_Items not found\n");

  ProgramRun missing = call("write_error_log", "{}");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(
      missing.err,
      "invalid args `logEntry` for command `write_error_log`: command write_error_log missing required key "
      "logEntry\n");

  // The headless program has no desktop window, so a window command is answered like an unknown
  // name even though its arguments are well formed.
  ProgramRun window = call("set_window_theme", R"({"theme":"dark"})");
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.err, "Command set_window_theme not found\n");
}

// The worker thread runs in `call` too: the registration is a worker job.
TEST_F(HeadlessCallTest, RegisterWatchedFolderStoresItsRowThroughTheWorker) {
  const std::filesystem::path media = dir_.path() / "media";
  std::filesystem::create_directories(media / "nested");
  // The path goes into the JSON text unescaped, which works as long as it holds no quote or
  // backslash.
  auto args = [](const std::filesystem::path& folder) {
    return "{\"folderPath\":\"" + folder.string() + "\"}";
  };
  // The nested folder is registered before its parent, so that the parent's registration meets an
  // existing row beneath it.
  ProgramRun nested = call("register_watched_folder", args(media / "nested"));
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_EQ(nested.out, "null\n");
  ProgramRun parent = call("register_watched_folder", args(media));
  EXPECT_EQ(parent.status, 0) << parent.err;
  ProgramRun missing = call("register_watched_folder", args(dir_.path() / "missing"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "フォルダが見つかりません\n");

  ProgramRun cleared = call("clear_database", "{}");
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "null\n");
  // The cleared catalog opens again, with the registered folder kept.
  ProgramRun again = call("check_db_migration", "{}");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "false\n");
  Result<catalog::Connection> conn = catalog::Connection::open((data() / "lorvane.db").string());
  ASSERT_TRUE(conn) << conn.error();
  // Joining all rows into one string checks their number as well as their content: a row left for
  // the nested folder would add a second part after a semicolon.
  Result<std::string> rows = conn->query_value<std::string>(
      "SELECT group_concat(path || '|' || is_recursive, ';') FROM watched_folders");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, media.string() + "|1");
}

// A scan from the shell: `call` starts the watcher the scan needs and ends once the worker has analysed
// what the scan catalogued, its progress on the error output.
TEST_F(HeadlessCallTest, AScanFromTheShellCataloguesAndAnalysesTheFolder) {
  // Three images, one of them in a subfolder, so the count of 3 also proves that the scan
  // descends. Two carry generation data and plain.png has none.
  const std::filesystem::path media = dir_.path() / "media";
  std::filesystem::create_directories(media / "sub");
  write_file(media / "comfy.png", fixtures::comfyui_png(64, 48, 2000));
  write_file(
      media / "sub" / "webui.png",
      fixtures::PngBuilder()
          .ihdr(32, 16)
          .text("parameters", "a red kite\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 32x16")
          .idat(64)
          .iend()
          .bytes());
  write_file(media / "plain.png", fixtures::PngBuilder().ihdr(8, 8).idat(16).iend().bytes());
  ProgramRun run = call("scan_folder", "{\"folderPath\":\"" + media.string() + "\"}");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3\n");
  // A search rather than a comparison, since the error output may hold further progress lines.
  EXPECT_NE(run.err.find(R"({"event":"metadata-scan-progress","payload":{"phase":0,)"), std::string::npos)
      << run.err;

  Result<catalog::Connection> conn = catalog::Connection::open((data() / "lorvane.db").string());
  ASSERT_TRUE(conn) << conn.error();
  // The inner query sorts by name to give the joined text a fixed order. Each part reads
  // name=has_metadata:width, so comfy.png, 64 pixels wide, gives comfy.png=3:64, while plain.png
  // without any text stops at 2.
  Result<std::string> levels = conn->query_value<std::string>(
      "SELECT group_concat(file_name || '=' || has_metadata || ':' || width, ';') FROM "
      "(SELECT * FROM items ORDER BY file_name)");
  ASSERT_TRUE(levels) << levels.error();
  EXPECT_EQ(*levels, "comfy.png=3:64;plain.png=2:8;webui.png=3:32");
  // The 42 comes from "Seed: 42" in the parameters text of webui.png, so the text was parsed and
  // not merely detected.
  Result<std::int64_t> seed = conn->query_value<std::int64_t>(
      "SELECT seed FROM metadata WHERE item_id = (SELECT id FROM items WHERE file_name = 'webui.png')");
  ASSERT_TRUE(seed) << seed.error();
  EXPECT_EQ(*seed, 42);
  // The scan also leaves its folder in the watched list, with no separate registration call.
  Result<std::string> rows =
      conn->query_value<std::string>("SELECT group_concat(path, ';') FROM watched_folders");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, media.string());
}

TEST_F(HeadlessCallTest, MalformedInvocationsAreUsageErrors) {
  // In turn: no arguments, JSON that does not parse, --data without its value, an unknown
  // subcommand, and a --wait that is no number. Status 2 keeps these apart from a command that ran
  // and failed with 1.
  EXPECT_EQ(headless({"call", "get_app_settings"}).status, 2);
  EXPECT_EQ(headless({"call", "get_app_settings", "{", "--data", data().string()}).status, 2);
  EXPECT_EQ(headless({"call", "get_app_settings", "{}", "--data"}).status, 2);
  EXPECT_EQ(headless({"frobnicate"}).status, 2);
  EXPECT_EQ(headless({"call", "get_app_settings", "{}", "--wait", "soon", "--data", data().string()}).status,
            2);
}

}  // namespace
}  // namespace lorvane::shell
