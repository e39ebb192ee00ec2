// Helpers of the catalog writer tests: a fresh catalog, record builders and readers of the rows the writers
// leave behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"
#include "records/ai_metadata.h"
#include "records/media_item.h"

namespace lorvane::test {

// A scan record of the file `name` in `folder`, as the folder scans build it: level 0 (2 for archives),
// no favourite, rating 0, no metadata.
MediaItem scan_record(const std::string& folder, const std::string& name, std::uint64_t size = 1000,
                      std::int64_t modified_at = 1700000000, MediaType type = MediaType::Image);

// A generation-metadata record with every text filled from `stem` and the given tags.
AiMetadata sample_metadata(const std::string& stem, std::vector<std::string> tags = {"tag one", "two"});

// The items row of an id, its columns as texts ("NULL" for null), by column name.
struct ItemRow {
  std::string id, file_name, extension, media_type, file_size, created_at, modified_at, width, height,
      duration_seconds, has_metadata, is_favorite, rating, archive_cover_type, item_count, directory;
};
std::optional<ItemRow> item_row(catalog::Connection& conn, const std::string& id);

// Rows that belong to no item: metadata without items, metadata_raw without metadata or items, map rows
// without items or without a full-text row, full-text rows without a map row. Each kind is named.
std::vector<std::string> orphan_rows(catalog::Connection& conn);

std::int64_t count_of(catalog::Connection& conn, const std::string& sql);
std::int64_t fts_row_count(catalog::Connection& conn, const std::string& item_id);

// A fresh catalog in a temporary folder, opened through open_catalog_db.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override;

  catalog::Database& db() { return *db_; }
  // The connection, locked until the guard goes.
  Mutex<catalog::Connection>::Guard conn() { return db_->conn().lock(); }
  std::optional<ItemRow> row(const std::string& id) { return item_row(*conn(), id); }
  // Sets columns of an items row directly, e.g. "is_favorite = 1, rating = 4".
  void set_columns(const std::string& id, const std::string& assignments);

  TempDir dir_;
  std::shared_ptr<catalog::Database> db_;
};

}  // namespace lorvane::test
