// Every command of the assembled program that takes a path refuses one holding a NUL before it acts: the
// system would cut such a path at the NUL and act on another file or folder than the one named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "archive/support/zip_writer.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "support/call_command.h"
#include "support/program_stop.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;

// Every file and folder below `root` with its size (folders -1).
std::map<std::string, std::intmax_t> tree_of(const fs::path& root) {
  // The map sorts by path, so two walks of an unchanged tree compare equal even though the
  // directory iterator promises no order.
  std::map<std::string, std::intmax_t> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // No file has size -1, so a folder replaced by an empty file (size 0) still shows as a change.
    // Names and sizes are compared, not the bytes inside.
    tree[entry.path().string()] =
        entry.is_regular_file() ? static_cast<std::intmax_t>(entry.file_size()) : -1;
  }
  return tree;
}

// A JSON string of `path` followed by a NUL and `tail`.
std::string with_nul(const fs::path& path, std::string_view tail = "") {
  std::string out;
  // The NUL is appended as a char, which lengthens the string by one. The literal "\0" would be
  // read as an empty C string and add nothing.
  json::append_string(out, path.string() + '\0' + std::string(tail));
  return out;
}

// The same JSON form without a NUL, for the arguments that must be accepted, so that in a case
// with two paths only the one named by its key can cause the refusal.
std::string quoted(const fs::path& path) {
  std::string out;
  json::append_string(out, path.string());
  return out;
}

TEST(PathArguments, APathHoldingANulIsRefusedBeforeAnythingTouchesTheDisk) {
  test::TempDir scratch;
  const fs::path media = scratch / "media";
  // Exists and stays empty, so a scan or registration that acted on the cut path would find a real
  // folder.
  const fs::path other = scratch / "other";
  // Deliberately not created: an extraction that made its target folder or wrote into it would
  // leave it behind for the check at the end.
  const fs::path out = scratch / "out";
  fs::create_directories(other);
  const fs::path zip = media / "a.zip";
  const fs::path picture = media / "pic.png";
  fs::create_directories(media);
  zip_writer::write_zip(zip, {{"f.png", "png bytes"}, {"notes.txt", "words"}});
  test::write_file(picture, "png");

  app::ProgramOptions options;
  // Beside the media folder, not in it, so the program's own files do not show up in the tree
  // compared below.
  options.data_dir = scratch / "data";
  app::Program& program = app::Program::start(std::move(options));
  // Declared after the scratch folder and therefore destroyed before it, while the program's
  // folders still exist.
  const test::StopsAtTheEnd stops{program};
  program.start_background();
  program.start_watcher();
  auto call = [&](const std::string& name, const std::string& args) {
    return test::call_command(program.dispatcher(), name, args, std::chrono::seconds(60));
  };
  // The two are a.zip and pic.png; the entries inside the zip are not counted. The same command
  // with a clean path succeeds here, so its refusal below comes from the NUL.
  ASSERT_EQ(call("scan_folder", "{\"folderPath\":" + quoted(media) + "}").body(), "2");
  // The id is computed from the path text, so it must be the same spelling that was scanned. The
  // quotes make it a JSON value ready to paste into the arguments.
  const std::string archive_id = "\"" + item_id_for_path(zip.string()) + "\"";

  // The arguments are complete JSON text, and the key is matched inside the error message. A
  // command taking two paths has one case for each.
  struct Case {
    std::string command;
    std::string args;
    std::string key;  // the argument refused
  };
  // With an empty tail, the path cut at the NUL is exactly the existing file or folder; with a
  // tail, `out/f` NUL `.png` would be cut to `out/f`. The batch deletion lists a good path before
  // the bad one, so deleting as it goes would lose pic.png before the refusal.
  const std::vector<Case> cases = {
      {"scan_folder", "{\"folderPath\":" + with_nul(other) + "}", "folderPath"},
      {"register_watched_folder", "{\"folderPath\":" + with_nul(other) + "}", "folderPath"},
      {"remove_watched_folder", "{\"folderPath\":" + with_nul(media, "x") + ",\"removeItems\":true}",
       "folderPath"},
      {"scan_temp_folder", "{\"folderPath\":" + with_nul(other) + "}", "folderPath"},
      {"cancel_temp_scan", "{\"folderPath\":" + with_nul(other) + "}", "folderPath"},
      {"unwatch_temp_folder", "{\"folderPath\":" + with_nul(other) + "}", "folderPath"},
      {"promote_temp_folder", "{\"folderPath\":" + with_nul(other) + ",\"generation\":1}", "folderPath"},
      {"get_subfolders", "{\"parentFolder\":" + with_nul(media) + "}", "parentFolder"},
      {"get_extension_counts", "{\"folderPath\":" + with_nul(media) + "}", "folderPath"},
      {"get_item_metadata", "{\"id\":\"x\",\"path\":" + with_nul(picture) + "}", "path"},
      {"copy_file_to_clipboard", "{\"path\":" + with_nul(picture) + "}", "path"},
      {"open_file_with_default_app", "{\"path\":" + with_nul(picture) + "}", "path"},
      {"show_in_explorer", "{\"path\":" + with_nul(picture) + "}", "path"},
      {"read_text_content", "{\"path\":" + with_nul(picture) + "}", "path"},
      {"read_text_content",
       "{\"path\":\"\",\"archivePath\":" + with_nul(zip) + ",\"archiveEntry\":\"notes.txt\"}", "archivePath"},
      {"delete_to_trash", "{\"path\":" + with_nul(zip) + "}", "path"},
      {"batch_delete_to_trash", "{\"ids\":[],\"paths\":[" + quoted(picture) + "," + with_nul(zip) + "]}",
       "paths"},
      {"extract_archive_entry_by_id",
       "{\"archiveId\":" + archive_id + ",\"entryName\":\"f.png\",\"targetFolder\":" + with_nul(out, "x") +
           "}",
       "targetFolder"},
      {"extract_archive_entries_by_id",
       "{\"archiveId\":" + archive_id + ",\"entryNames\":[\"f.png\"],\"targetFolder\":" + with_nul(out) + "}",
       "targetFolder"},
      {"extract_archive_file_by_id",
       "{\"archiveId\":" + archive_id +
           ",\"entryName\":\"f.png\",\"destinationFilePath\":" + with_nul(out / "f", ".png") + "}",
       "destinationFilePath"},
      {"open_archive_session", "{\"archivePath\":" + with_nul(zip) + "}", "archivePath"},
      {"close_archive_session", "{\"archivePath\":" + with_nul(zip) + "}", "archivePath"},
      {"get_archive_item_metadata", "{\"archivePath\":" + with_nul(zip) + ",\"entryName\":\"f.png\"}",
       "archivePath"},
      {"extract_archive_entry_to_file",
       "{\"archivePath\":" + quoted(zip) +
           ",\"entryName\":\"f.png\",\"destinationFilePath\":" + with_nul(out / "f", ".png") + "}",
       "destinationFilePath"},
      {"extract_archive_entry_to_file",
       "{\"archivePath\":" + with_nul(zip) +
           ",\"entryName\":\"f.png\",\"destinationFilePath\":" + quoted(out / "f.png") + "}",
       "archivePath"},
      {"extract_archive_entry_to_folder",
       "{\"archivePath\":" + quoted(zip) + ",\"entryName\":\"f.png\",\"targetFolder\":" + with_nul(out, "x") +
           "}",
       "targetFolder"},
      {"extract_archive_entries_to_folder",
       "{\"archivePath\":" + quoted(zip) + ",\"entryNames\":[\"f.png\"],\"targetFolder\":" + with_nul(out) +
           "}",
       "targetFolder"},
      {"get_reading_history", "{\"archivePath\":" + with_nul(zip) + "}", "archivePath"},
      {"save_archive_view_state", "{\"archivePath\":" + with_nul(zip) + ",\"sortBy\":\"name_asc\"}",
       "archivePath"},
      {"delete_reading_history", "{\"archivePath\":" + with_nul(zip) + "}", "archivePath"},
      {"plugin:dialog|open", "{\"defaultPath\":" + with_nul(media) + "}", "defaultPath"},
      {"plugin:dialog|save", "{\"defaultPath\":" + with_nul(media / "x.png") + "}", "defaultPath"},
  };

  // Both baselines are taken after the scan, so whatever that call changed is already part of
  // them.
  const std::map<std::string, std::intmax_t> before = tree_of(scratch / "media");
  const std::string folders_before = call("get_watched_folders", "{}").body();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    commands::Reply reply = call(c.command, c.args);
    EXPECT_TRUE(reply.is_error());
    // The whole text is compared, so an error for another reason, such as a file not found, does
    // not pass. The first case expects "invalid args `folderPath` for command `scan_folder`: a
    // path holds a NUL character".
    EXPECT_EQ(reply.body(),
              "invalid args `" + c.key + "` for command `" + c.command + "`: a path holds a NUL character");
  }
  // These checks run once after all the cases, so a failure here does not say which command caused
  // it. This one catches a zip or picture that was deleted, moved or resized.
  EXPECT_EQ(tree_of(scratch / "media"), before);
  EXPECT_TRUE(fs::is_empty(other));
  EXPECT_FALSE(fs::exists(out));
  // Catches a watched folder added, removed or promoted under the cut path, which would leave no
  // trace on disk.
  EXPECT_EQ(call("get_watched_folders", "{}").body(), folders_before);
  // Nothing in this test opens an archive by a clean path to read it, so a row here could only
  // come from a refused command.
  EXPECT_EQ(call("get_all_reading_history", "{}").body(), "[]");
}

}  // namespace
}  // namespace lorvane::archive
