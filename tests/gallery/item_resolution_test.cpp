// From ids to paths: the temporary folders before the catalog, one path per file in the order of the
// first id, the first unknown id named, and get_item_path through the dispatcher.
#include "gallery/item_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "catalog/scan_writer.h"
#include "commands/dispatcher.h"
#include "gallery/support/item_files.h"
#include "support/call_command.h"
#include "support/poison.h"

namespace lorvane::gallery {
namespace {

using Paths = std::vector<std::string>;

class ItemResolutionTest : public test::ItemFilesTest {};

TEST_F(ItemResolutionTest, ResolvesOneIdFromTheTemporaryFoldersFirst) {
  const std::string id = add_file("a.png", "x");
  EXPECT_EQ(resolve_item_path(state_, id).value(), (dir_ / "a.png").string());
  add_temp_item(id, "/previews/a.png");
  EXPECT_EQ(resolve_item_path(state_, id).value(), "/previews/a.png");
  Result<std::string> unknown = resolve_item_path(state_, "ABC ");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Item is no longer registered: ABC ");
  // Ids are compared as given: upper case is another id.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(resolve_item_path(state_, upper).ok());
}

TEST_F(ItemResolutionTest, ResolvesListsToDistinctFilesInTheOrderOfTheirFirstId) {
  const std::string a = add_file("a.png", "x");
  const std::string b = add_file("b.png", "x");
  EXPECT_EQ(resolve_item_paths(state_, {}).value(), Paths{});
  EXPECT_EQ(resolve_item_paths(state_, {b, a, b}).value(),
            (Paths{(dir_ / "b.png").string(), (dir_ / "a.png").string()}));

  // Two catalog rows whose paths differ only in letter case are one file, written as the first id's.
  MediaItem upper = test::scan_record(dir_.path().string(), "B.PNG");
  upper.id = "upper-case-row";
  ASSERT_TRUE(catalog::bulk_upsert_items(db(), {upper}).ok());
  EXPECT_EQ(resolve_item_paths(state_, {"upper-case-row", b}).value(), Paths{(dir_ / "B.PNG").string()});

  // A temporary folder's item is resolved without the catalog and keeps the folder's path.
  add_temp_item(a, "/previews/a.png");
  add_temp_item("temp-only", "/previews/t.png");
  EXPECT_EQ(resolve_item_paths(state_, {"temp-only", a}).value(),
            (Paths{"/previews/t.png", "/previews/a.png"}));

  Result<Paths> missing = resolve_item_paths(state_, {a, "X", "Y"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Item is no longer registered: X");
}

TEST_F(ItemResolutionTest, APoisonedCatalogCountsAsNotKnowingTheId) {
  const std::string a = add_file("a.png", "x");
  test::poison(db().reader());
  EXPECT_EQ(resolve_item_path(state_, a).error(), "Item is no longer registered: " + a);
}

TEST_F(ItemResolutionTest, GetItemPathAnswersThePathAsJson) {
  commands::CommandTable table = app::build_command_table();
  commands::Dispatcher dispatcher(table, state_);
  const std::string id = add_file("photo \"1\".png", "x");
  EXPECT_EQ(test::call_command(dispatcher, "get_item_path", "{\"id\":\"" + id + "\"}").body(),
            "\"" + dir_.path().string() + "/photo \\\"1\\\".png\"");
  commands::Reply unknown = test::call_command(dispatcher, "get_item_path", "{\"id\":\"nope\"}");
  EXPECT_TRUE(unknown.is_error());
  EXPECT_EQ(unknown.body(), "Item is no longer registered: nope");
}

}  // namespace
}  // namespace lorvane::gallery
