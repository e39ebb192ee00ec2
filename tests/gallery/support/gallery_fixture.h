// Helpers of the gallery tests: catalog rows written directly with exactly the columns a case needs, a
// default filter, and a decoder of grid records and catalog packets written from their byte layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/support/writer_fixture.h"
#include "common/json.h"
#include "gallery/search_filter.h"

namespace lorvane::test {

// One items row. Text columns are written as given; `id` defaults to the id of folder/name.
struct ItemSpec {
  std::string name;
  std::string folder = "/photos";
  std::optional<std::string> id = std::nullopt;
  std::string media_type = "image";
  std::optional<std::string> extension = std::nullopt;  // default: the text after the name's last dot
  std::int64_t file_size = 1000;
  std::int64_t created_at = 1'700'000'000;
  std::int64_t modified_at = 1'700'000'000;
  std::optional<std::int64_t> width = std::nullopt;
  std::optional<std::int64_t> height = std::nullopt;
  std::int64_t has_metadata = 0;
  std::int64_t is_favorite = 0;
  std::int64_t rating = 0;
};

// A fresh catalog with helpers to fill it row by row.
class GalleryTest : public CatalogTest {
 protected:
  // Inserts the row (and its directory when new); answers its id.
  std::string add(const ItemSpec& spec);
  // A metadata row for an item (the prompts and tags the search condition reads).
  void add_metadata(const std::string& id, const std::string& positive, const std::string& tags_json = "[]");
  // A full-text row for an item, as the analysis writer makes it.
  void add_fts(const std::string& id, const std::string& positive);
  // Items 0 .. count-1 in the folder "/n", named f0, f1, ..., with ids of 32 hex digits of their number and
  // created_at = first_time + number * step, written by one statement.
  void add_numbered(int count, std::int64_t first_time = 0, std::int64_t step = 1);
  // Runs SQL on the catalog's connection, failing the test on error.
  void exec(const std::string& sql);
};

// The filter the page sends with no choice made: every item, newest first, the given page.
gallery::SearchFilter all_items(std::string sort_by = "date_desc", std::uint64_t limit = 0,
                                std::uint64_t offset = 0);

// One grid record read from its 32 bytes by the documented layout.
struct DecodedRecord {
  std::string id_hex;  // the 16 id bytes as 32 lower-case hex digits
  float aspect = 0;
  std::uint32_t time = 0;
  std::uint32_t first_code_point = 0;
  std::uint32_t has_metadata = 0;
  std::uint32_t media_index = 0;
  std::uint32_t is_favorite = 0;
  std::uint32_t rating = 0;
};

// Every record of a buffer; fails the test when its length is no multiple of 32.
std::vector<DecodedRecord> decode_records(const std::string& bytes);
std::vector<std::string> record_ids(const std::string& bytes);

// A catalog packet: its header (parsed JSON) and records.
struct DecodedPacket {
  json::Value header;
  std::vector<DecodedRecord> records;

  std::uint64_t u64(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::vector<std::uint64_t> numbers(std::string_view key) const;
};
DecodedPacket decode_packet(const std::string& bytes);

}  // namespace lorvane::test
