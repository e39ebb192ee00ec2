// Tests of the gallery's commands through the real dispatcher: their answers (JSON, or raw bytes for the
// grid and the window) and the refusals of bad arguments.
#include "gallery/commands.h"

#include <gtest/gtest.h>

#include <string>

#include "app/program.h"
#include "commands/dispatcher.h"
#include "gallery/support/gallery_fixture.h"
#include "support/call_command.h"

namespace lorvane::gallery {
namespace {

using commands::Reply;

// The closing brace must stay the last character, because filter_with cuts it off to add more
// members.
constexpr std::string_view kFilter =
    R"({"only_favorites":false,"only_with_metadata":false,"sort_by":"date_desc","limit":100,"offset":0})";

// Splices bare `"key":value` members into the end of the base filter: the final brace is dropped,
// then a comma, the members and a new brace follow. With `"limit":-5` the text ends in
// `"offset":0,"limit":-5}`, so limit stands there twice. The members must not be empty, or the
// comma would be left dangling.
std::string filter_with(std::string_view members) {
  std::string text(kFilter);
  text.pop_back();
  text += ",";
  text += members;
  text += "}";
  return text;
}

class GalleryCommandsTest : public test::GalleryTest {
 protected:
  // The base set-up runs first, so that dir_ and db_ are ready before they go into the state the
  // commands read.
  void SetUp() override {
    GalleryTest::SetUp();
    state_.data_dir = dir_.path();
    state_.db = db_;
  }
  Reply call(const std::string& name, const std::string& args) {
    return lorvane::test::call_command(dispatcher_, name, args);
  }
  // Looks for the text anywhere in the error body, so a long message can be pinned piece by piece
  // with several calls. Each call runs the command again.
  void expect_refused(const std::string& name, const std::string& args, const std::string& text) {
    Reply reply = call(name, args);
    EXPECT_EQ(reply.kind(), Reply::Kind::kError) << name << " " << args;
    EXPECT_NE(reply.body().find(text), std::string::npos) << reply.body();
  }

  // Declaration order matters: the dispatcher is built from the table and the state, so both must
  // come before it. It is built before SetUp fills the state, and one test empties state_.db
  // later, so the tests count on the commands seeing such later changes.
  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(GalleryCommandsTest, BinaryCommandsAnswerRawBytes) {
  add({.name = "a.png", .width = 4, .height = 3});
  add({.name = "b.png"});
  Reply grid = call("get_grid_binary", R"({"filter":)" + std::string(kFilter) + "}");
  ASSERT_EQ(grid.kind(), Reply::Kind::kBytes) << grid.body();
  EXPECT_EQ(grid.content_type(), "application/octet-stream");
  // This size belongs to the two items added above; a third item or another record layout would
  // need a new number.
  EXPECT_EQ(grid.body().size(), 64u);

  Reply window =
      call("get_catalog_window", R"({"filter":)" + std::string(kFilter) +
                                     R"(,"targetRatio":1,"anchorId":null,"extraItems":[],"refresh":true})");
  // ASSERT rather than EXPECT, since decoding the text of an error as a packet would only hide the
  // real message.
  ASSERT_EQ(window.kind(), Reply::Kind::kBytes) << window.body();
  EXPECT_EQ(window.content_type(), "application/octet-stream");
  test::DecodedPacket packet = test::decode_packet(window.body());
  EXPECT_EQ(packet.u64("total_count"), 2u);
  EXPECT_EQ(packet.u64("target_index"), 1u);
  EXPECT_EQ(packet.records.size(), 2u);

  // An empty catalog answers zero bytes, not an error.
  exec("DELETE FROM items");
  Reply empty = call("get_grid_binary", R"({"filter":)" + std::string(kFilter) + "}");
  ASSERT_EQ(empty.kind(), Reply::Kind::kBytes);
  EXPECT_TRUE(empty.body().empty());
}

TEST_F(GalleryCommandsTest, JsonCommandsAnswerTheirRecords) {
  // The creation times 7 and 5 fix the order under date_desc: a.png comes first in the answers
  // below.
  const std::string id = add({.name = "a.png", .created_at = 7, .width = 1920, .height = 1080});
  add({.name = "b.PNG", .created_at = 5});
  const std::string filter = R"({"filter":)" + std::string(kFilter) + "}";

  Reply items = call("get_items", filter);
  ASSERT_EQ(items.kind(), Reply::Kind::kJson) << items.body();
  // Position 1 is right behind the opening bracket, so this checks three things at once: a.png is
  // the first record, and id and path are its first two members, in that order.
  EXPECT_EQ(items.body().find("{\"id\":\"" + id + "\",\"path\":\"/photos/a.png\""), 1u) << items.body();

  EXPECT_EQ(call("toggle_favorite", R"({"id":")" + id + R"(","isFavorite":true})").body(), "null");
  // An id that is not in the catalog does not turn the answer into an error. The record of the
  // known id also shows that the toggle above was stored.
  Reply by_ids = call("get_items_by_ids", R"({"ids":[")" + id + R"(","unknown"]})");
  ASSERT_EQ(by_ids.kind(), Reply::Kind::kJson);
  EXPECT_NE(by_ids.body().find("\"is_favorite\":true"), std::string::npos) << by_ids.body();
  EXPECT_EQ(call("get_items_by_ids", R"({"ids":[]})").body(), "[]");

  // a.png and b.PNG are not summed to one entry of 2: each spelling keeps its own count, shown in
  // lower case. A null folder and a folder left out mean the same, the whole catalog.
  EXPECT_EQ(call("get_extension_counts", R"({"folderPath":null})").body(), R"([["png",1],["png",1]])");
  EXPECT_EQ(call("get_extension_counts", R"({})").body(), R"([["png",1],["png",1]])");
  EXPECT_EQ(call("get_extension_counts", R"({"folderPath":"/elsewhere"})").body(), "[]");

  EXPECT_EQ(call("get_timeline_samples", filter).body(), R"({"total_count":2,"sample_timestamps":[7,5]})");
  Reply metrics = call("get_grid_metrics", filter);
  // 1920 / 1080 is 1.7777..., answered with three decimals as 1.778. The comma in the searched
  // text proves that no further digits follow.
  EXPECT_NE(metrics.body().find("\"aspect\":1.778,"), std::string::npos) << metrics.body();
}

TEST_F(GalleryCommandsTest, EveryFilterFieldOfTheWrongTypeIsRefusedByName) {
  // Pairs of a bad member and a part of the reason expected for it. The number cases sit at the
  // edges of their types: 18446744073709551616 is 2^64, one more than a u64 holds, and
  // 9223372036854775808 is 2^63, one more than an i64 holds. 1e3 equals 1000 but is still refused
  // as a u32 because of the way it is written.
  const std::pair<std::string, std::string> fields[] = {
      {R"("query":1)", "expected a string"},
      {R"("folder_path":[])", "expected a string"},
      {R"("media_type":"images")", "expected one of `image`"},
      {R"("media_types":["video",null])", "expected one of `image`"},
      {R"("extensions":"png")", "expected a sequence"},
      {R"("only_favorites":"false")", "expected a boolean"},
      {R"("only_with_metadata":0)", "expected a boolean"},
      {R"("only_without_metadata":null)", "expected a boolean"},
      {R"("max_dimension":1e3)", "expected u32"},
      {R"("sort_by":5)", "expected a string"},
      {R"("limit":-5)", "expected u64"},
      {R"("offset":18446744073709551616)", "expected u64"},
      {R"("date_from":"2024")", "expected i64"},
      {R"("date_to":9223372036854775808)", "expected i64"},
  };
  for (const auto& [member, reason] : fields) {
    // The later of two equal keys wins, so the bad value replaces the good one.
    const std::string args = R"({"filter":)" + filter_with(member) + "}";
    // These four commands take the filter alone. The prefix naming the argument and the command is
    // checked apart from the reason, so the wording between the two stays free.
    for (const char* command : {"get_items", "get_grid_binary", "get_grid_metrics", "get_timeline_samples"}) {
      expect_refused(command, args, std::string("invalid args `filter` for command `") + command + "`: ");
      expect_refused(command, args, reason);
    }
    // extraItems and refresh are given in good form here, which leaves the filter as the sole
    // fault.
    expect_refused("get_catalog_window",
                   R"({"filter":)" + filter_with(member) + R"(,"extraItems":[],"refresh":false})", reason);
  }
  expect_refused("get_items", R"({})", "command get_items missing required key filter");
  expect_refused("get_items", R"({"filter":[]})", "invalid length 0");
}

TEST_F(GalleryCommandsTest, WindowAndItemArgumentsAreChecked) {
  // Left without its closing brace on purpose: each case below adds its own remaining arguments
  // and the brace. targetRatio and anchorId may be missing, so most cases leave them out, while
  // extraItems and refresh are required.
  const std::string filter = R"({"filter":)" + std::string(kFilter);
  expect_refused(
      "get_catalog_window", filter + R"(,"refresh":false})",
      "invalid args `extraItems` for command `get_catalog_window`: command get_catalog_window missing "
      "required key extraItems");
  expect_refused("get_catalog_window", filter + R"(,"extraItems":{},"refresh":false})",
                 "expected a sequence");
  expect_refused("get_catalog_window", filter + R"(,"extraItems":[],"refresh":"yes"})", "expected a boolean");
  expect_refused("get_catalog_window", filter + R"(,"extraItems":[]})", "missing required key refresh");
  expect_refused("get_catalog_window", filter + R"(,"extraItems":[],"refresh":true,"targetRatio":"0.5"})",
                 "expected f64");
  expect_refused("get_catalog_window", filter + R"(,"extraItems":[],"refresh":true,"anchorId":5})",
                 "expected a string");
  // A bad extra item fails in the query, with the store's text.
  expect_refused("get_catalog_window", filter + R"(,"extraItems":[{"id":"x"}],"refresh":true})",
                 "invalid column type");
  expect_refused("toggle_favorite", R"({"id":"x"})", "missing required key isFavorite");
  expect_refused("toggle_favorite", R"({"id":7,"isFavorite":true})", "expected a string");
  expect_refused("get_items_by_ids", R"({"ids":"x"})", "expected a sequence");
  expect_refused("get_items_by_ids", R"({"ids":[1]})", "expected a string");
  expect_refused("get_extension_counts", R"({"folderPath":3})", "expected a string");
}

TEST_F(GalleryCommandsTest, SearchTextsWithQuerySyntaxNeverFail) {
  add({.name = "a (1).png"});
  for (const char* text : {R"(\")", "*", "a*", "NEAR(a", "a OR b", "OR", "((", ")", "a AND NOT b",
                           "file_name:a", "^a", "a:b:c", "-", "\\u0000"}) {
    const std::string args = R"({"filter":)" + filter_with(std::string("\"query\":\"") + text + "\"") + "}";
    for (const char* command : {"get_items", "get_grid_binary", "get_grid_metrics", "get_timeline_samples"}) {
      Reply reply = call(command, args);
      // Checks just that the command does not fail; what each text finds is left open.
      EXPECT_FALSE(reply.is_error()) << command << " " << text << ": " << reply.body();
    }
  }
}

TEST_F(GalleryCommandsTest, WithoutACatalogTheCommandsSaySo) {
  // The arguments below are all valid, so the refusal can come from nothing but the missing
  // catalog.
  state_.db.reset();
  const std::string filter = R"({"filter":)" + std::string(kFilter) + "}";
  for (const char* command : {"get_items", "get_grid_binary", "get_grid_metrics", "get_timeline_samples"}) {
    expect_refused(command, filter, "Database not initialized");
  }
  expect_refused("get_catalog_window",
                 R"({"filter":)" + std::string(kFilter) + R"(,"extraItems":[],"refresh":true})",
                 "Database not initialized");
}

}  // namespace
}  // namespace lorvane::gallery
