// read_item_text and read_text_content through the dispatcher: what is read (the item's file, the path
// given, an archive entry only with both archive keys), the error texts, and the 64 MiB bound.
#include "gallery/text_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/program.h"
#include "commands/dispatcher.h"
#include "common/json.h"
#include "gallery/support/item_files.h"
#include "support/call_command.h"

namespace lorvane::gallery {
namespace {

using test::call_command;

std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

class TextReadingTest : public test::ItemFilesTest {
 protected:
  commands::Reply call(std::string name, std::string args) {
    return call_command(dispatcher_, std::move(name), args);
  }
  std::string path_args(const std::string& path, std::string_view rest = "") {
    return "{\"path\":" + json_text(path) + std::string(rest) + "}";
  }

  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(TextReadingTest, ReadItemTextDecodesTheItemsFile) {
  const std::string id = add_file("notes.txt", "\x82\xA0\x82\xA2");
  commands::Reply reply = call("read_item_text", "{\"id\":" + json_text(id) + "}");
  ASSERT_FALSE(reply.is_error()) << reply.body();
  EXPECT_EQ(reply.body(), json_text("\u3042\u3044"));

  // An item of a temporary preview folder is read from the folder's path.
  const std::string temp = write_file("preview.txt", "temporary");
  add_temp_item("feedface", temp);
  EXPECT_EQ(call("read_item_text", "{\"id\":\"feedface\"}").body(), json_text("temporary"));

  commands::Reply unknown = call("read_item_text", "{\"id\":\"0123abc\"}");
  EXPECT_TRUE(unknown.is_error());
  EXPECT_EQ(unknown.body(), "Item is no longer registered: 0123abc");
}

TEST_F(TextReadingTest, ReadTextContentReadsThePathUnlessBothArchiveKeysAreGiven) {
  const std::string path = write_file("plain.txt", "hello");
  EXPECT_EQ(call("read_text_content", path_args(path)).body(), json_text("hello"));
  // One archive key alone reads the file.
  EXPECT_EQ(call("read_text_content", path_args(path, ",\"archivePath\":\"/a/b.zip\"")).body(),
            json_text("hello"));
  EXPECT_EQ(
      call("read_text_content", path_args(path, ",\"archiveEntry\":\"x.txt\",\"archivePath\":null")).body(),
      json_text("hello"));

  commands::Reply rar =
      call("read_text_content", path_args("", ",\"archivePath\":\"/a/b.rar\",\"archiveEntry\":\"x.txt\""));
  EXPECT_EQ(rar.body(), "Unsupported archive format");
}

TEST_F(TextReadingTest, ArchiveEntriesComeFromTheArchiveReader) {
  std::string asked;
  state_.read_archive_entry_by_name = [&asked](const std::string& archive, const std::string& entry,
                                               std::uint64_t limit) -> Result<std::optional<std::string>> {
    asked = archive + "|" + entry + "|" + std::to_string(limit);
    if (entry == "missing.txt") return make_error("Entry not found in archive");
    return std::optional<std::string>(std::string("\xFF\xFE\x41\x00", 4));
  };
  const std::string entry_args = ",\"archivePath\":\"/a/Comics.ZIP\",\"archiveEntry\":\"";
  EXPECT_EQ(call("read_text_content", path_args("", entry_args + "in/a.txt\"")).body(), json_text("A"));
  // The reader is told the limit, so that it can refuse a longer entry without reading it.
  EXPECT_EQ(asked, "/a/Comics.ZIP|in/a.txt|" + std::to_string(kMaxTextBytes));
  EXPECT_EQ(call("read_text_content", path_args("", entry_args + "missing.txt\"")).body(),
            "Entry not found in archive");
}

TEST_F(TextReadingTest, FilesThatCannotBeReadGiveTheSystemsText) {
  EXPECT_EQ(call("read_text_content", path_args((dir_ / "gone.txt").string())).body(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(call("read_text_content", path_args(dir_.path().string())).body(),
            "Is a directory (os error 21)");
  commands::Reply missing_key = call("read_text_content", "{}");
  EXPECT_TRUE(missing_key.is_error());
  EXPECT_NE(missing_key.body().find("path"), std::string::npos) << missing_key.body();
}

TEST_F(TextReadingTest, AFileAboveTheLimitIsRefusedWithoutBeingRead) {
  const std::filesystem::path big = dir_ / "big.log";
  { std::ofstream create(big); }
  // Sparse: the size is there without the bytes.
  std::filesystem::resize_file(big, kMaxTextBytes + 1);
  commands::Reply reply = call("read_text_content", path_args(big.string()));
  EXPECT_TRUE(reply.is_error());
  EXPECT_EQ(reply.body(), "File is too large to show as text (over 64 MiB)");

  // An entry the reader refused by its declared size, and one that came back longer all the same.
  for (const bool refused : {true, false}) {
    state_.read_archive_entry_by_name = [refused](const std::string&, const std::string&,
                                                  std::uint64_t) -> Result<std::optional<std::string>> {
      if (refused) return std::optional<std::string>();
      return std::optional<std::string>(std::string(kMaxTextBytes + 1, 'a'));
    };
    EXPECT_EQ(
        call("read_text_content", path_args("", ",\"archivePath\":\"/a.zip\",\"archiveEntry\":\"e.txt\""))
            .body(),
        "File is too large to show as text (over 64 MiB)");
  }
}

}  // namespace
}  // namespace lorvane::gallery
