// Tests of the catalog on a poisoned lock: every store operation that can fail answers the poisoned-lock
// error as a value and leaves the catalog as it was; a poisoned directory cache stops the writers alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/analysis_writer.h"
#include "catalog/clearing.h"
#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/directory_files.h"
#include "catalog/item_queries.h"
#include "catalog/lookups.h"
#include "catalog/metadata_reads.h"
#include "catalog/migrations.h"
#include "catalog/scan_writer.h"
#include "catalog/support/writer_fixture.h"
#include "catalog/watched_folders.h"
#include "catalog/watcher_writer.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error();
}

struct Operation {
  const char* name;
  std::function<std::string(Database&)> run;  // the error text, empty on success
};

const MediaItem& kept() {
  static const MediaItem record = [] {
    MediaItem r = scan_record("/pics", "kept.png");
    r.has_metadata = kMetadataStored;
    r.metadata = sample_metadata("kept");
    return r;
  }();
  return record;
}

MediaItem with_metadata(const std::string& folder, const std::string& name) {
  MediaItem record = scan_record(folder, name);
  record.has_metadata = kMetadataStored;
  record.metadata = sample_metadata(name);
  return record;
}

// Every store operation that reports errors, each with arguments that would change or read kept().
std::vector<Operation> fallible_operations() {
  const std::string id = kept().id;
  const std::string path = "/pics/kept.png";
  return {
      {"get_item_by_id", [=](Database& db) { return error_of(get_item_by_id(db, id)); }},
      {"item_paths_for_ids", [=](Database& db) { return error_of(item_paths_for_ids(db, {id})); }},
      {"load_item_metadata", [=](Database& db) { return error_of(load_item_metadata(db, id)); }},
      {"bulk_upsert_items",
       [](Database& db) { return error_of(bulk_upsert_items(db, {scan_record("/new", "a.png")})); }},
      {"bulk_upsert_items with a folder",
       [](Database& db) { return error_of(bulk_upsert_items(db, {}, std::string_view("/new"))); }},
      {"upsert_items_with_metadata",
       [](Database& db) {
         return error_of(upsert_items_with_metadata(db, {with_metadata("/new", "b.png")}));
       }},
      {"store_dimensions",
       [=](Database& db) {
         return error_of(store_dimensions(db, {{id, MediaDimensions::of(7, 9)}}));
       }},
      {"store_parse_results",
       [=](Database& db) {
         return error_of(store_parse_results(db, {ParsedItem{id, MediaDimensions::of(7, 9), std::nullopt}}));
       }},
      {"delete_item_by_path", [=](Database& db) { return error_of(delete_item_by_path(db, path)); }},
      {"delete_items_by_ids", [=](Database& db) { return error_of(delete_items_by_ids(db, {id})); }},
      {"delete_items_by_paths", [=](Database& db) { return error_of(delete_items_by_paths(db, {path})); }},
      {"remove_folder_subtree", [](Database& db) { return error_of(remove_folder_subtree(db, "/pics")); }},
      {"db_migration_pending", [](Database& db) { return error_of(db_migration_pending(db)); }},
      {"migrate_catalog", [](Database& db) { return error_of(migrate_catalog(db)); }},
      {"checkpoint_wal", [](Database& db) { return error_of(checkpoint_wal(db)); }},
      {"query_items_by_ids", [=](Database& db) { return error_of(query_items_by_ids(db, {id})); }},
      {"list_directory_file_stamps",
       [](Database& db) { return error_of(list_directory_file_stamps(db, "/pics", "/pics/")); }},
      {"list_directory_file_paths",
       [](Database& db) { return error_of(list_directory_file_paths(db, "/pics", "/pics/")); }},
      {"load_watched_folders", [](Database& db) { return error_of(load_watched_folders(db)); }},
      {"register_watched_folder_row",
       [](Database& db) { return error_of(register_watched_folder_row(db, "/new")); }},
      {"overlaps_watched_folder_row",
       [](Database& db) { return error_of(overlaps_watched_folder_row(db, "/pics")); }},
      {"delete_watched_folder_row",
       [](Database& db) { return error_of(delete_watched_folder_row(db, "/new")); }},
      {"vacuum_database", [](Database& db) { return error_of(vacuum_database(db)); }},
      // Last: on the live lock it empties the catalog the others read.
      {"clear_catalog", [](Database& db) { return error_of(clear_catalog(db)); }},
  };
}

class PoisonedLock : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    Status written = upsert_items_with_metadata(db(), {kept()});
    ASSERT_TRUE(written) << written.error();
  }
  // Everything a writer could have changed: the row counts and the items' values.
  std::string state() {
    auto c = conn();
    std::string text = schema_snapshot(*c);
    for (const std::string& row : column_texts(
             *c,
             "SELECT id || ' ' || ifnull(width, '-') || ' ' || ifnull(height, '-') || ' ' || has_metadata "
             "FROM items ORDER BY id")) {
      text += row + "\n";
    }
    return text;
  }
};

TEST_F(PoisonedLock, EveryFallibleOperationAnswersTheErrorAndChangesNothing) {
  const std::string before = state();
  for (const Operation& operation : fallible_operations()) {
    // Writes lock the writer, the page's reads the reader: both are poisoned.
    poison(db().conn());
    poison(db().reader());
    EXPECT_EQ(operation.run(db()), "poisoned lock: another task failed inside") << operation.name;
    EXPECT_TRUE(db().conn().is_poisoned()) << operation.name;
    db().conn().clear_poison();
    db().reader().clear_poison();
    EXPECT_FALSE(conn()->in_transaction()) << operation.name;
    EXPECT_EQ(state(), before) << operation.name;
  }
  // The same operations on the live lock: the refusals above came from the lock, not from the arguments.
  for (const Operation& operation : fallible_operations()) {
    EXPECT_EQ(operation.run(db()), "") << operation.name;
  }
}

TEST_F(PoisonedLock, APoisonedDirectoryCacheStopsTheWritersThatNeedIt) {
  const std::string before = state();
  poison(db().dir_cache());
  EXPECT_EQ(error_of(bulk_upsert_items(db(), {scan_record("/new", "a.png")})),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of(upsert_items_with_metadata(db(), {with_metadata("/new", "b.png")})),
            "poisoned lock: another task failed inside");
  EXPECT_FALSE(conn()->in_transaction());
  EXPECT_EQ(state(), before);

  EXPECT_EQ(error_of(clear_catalog(db())), "poisoned lock: another task failed inside");
  EXPECT_EQ(state(), before);

  // The subtree's rows go in their transaction; the cache that could not be pruned is reported.
  EXPECT_EQ(error_of(remove_folder_subtree(db(), "/pics")), "poisoned lock: another task failed inside");
  EXPECT_FALSE(conn()->in_transaction());
  EXPECT_TRUE(db().dir_cache().is_poisoned());
}

}  // namespace
}  // namespace lorvane::catalog
