// CatalogRecord, the 32-byte grid record of one item, and the grid query that produces records in bulk:
// filtered and sorted in SQL, or by name in memory in the natural order.
//
// The pieces of a record are pure functions. The queries run on a connection whose lock the caller holds
// (query_catalog_records) or take the lock themselves (load_grid_binary).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "gallery/search_filter.h"

namespace lorvane::catalog {
class Connection;
class Database;
}  // namespace lorvane::catalog

namespace lorvane::gallery {

// Little-endian, no padding:
//   0  16 id bytes
//  16   4 aspect, IEEE 754 single precision
//  20   4 time, Unix seconds (u32)
//  24   4 first code point of the file name (u32), '#' for an empty name
//  28   4 flags: bits 0-7 has_metadata, 8-15 media index, 16-23 is_favorite, 24-31 rating
inline constexpr std::size_t kCatalogRecordSize = 32;
inline constexpr std::size_t kRecordIdOffset = 0;
inline constexpr std::size_t kRecordTimeOffset = 20;

using RecordId = std::array<std::uint8_t, 16>;

// The 16 id bytes of an id text: hyphens skipped, every other byte a hex digit (either case; any other
// byte counts as 0), two digits a byte with the high half first, stopping after 16 bytes; a lone last
// digit is dropped and bytes never reached stay 0.
RecordId record_id_bytes(std::string_view id);

// The media index of a stored media_type word, compared exactly: "image" 0, "video" 1, "audio" 2,
// "text" 3, "archive" and "zip" 4, anything else 5.
std::uint8_t media_index_of_word(std::string_view word);

// Width over height as the grid lays tiles out: 1.0 for text and audio, and for an archive without a known
// side; else w / h rounded to three decimals when both sides are known and non-zero; else a stable value
// from 0.65 to 1.799 derived from the id text.
float record_aspect(std::uint8_t media_index, std::optional<std::uint32_t> width,
                    std::optional<std::uint32_t> height, std::string_view id);

// The record time: created_at when at least 1, else modified_at; a value above 10^10 is taken for
// milliseconds; the low 32 bits of the result.
std::uint32_t record_time(std::int64_t created_at, std::int64_t modified_at);

// The first code point of a valid UTF-8 name, or '#' (35) for the empty name.
std::uint32_t first_code_point(std::string_view file_name);

struct CatalogRecordFields {
  std::string_view id;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string_view media_type;  // as stored
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
  std::string_view file_name;
  std::uint8_t has_metadata = 0;
  std::uint8_t is_favorite = 0;
  std::uint8_t rating = 0;
};

// Writes the 32 bytes of one record at `out`.
void encode_catalog_record(const CatalogRecordFields& fields, char* out);

// The records of every item the filter keeps, in its order, then cut by limit and offset (limit 0 or above
// 9,999,999 means all). Name sorts are made in memory in the catalog name order; the others are SQL's order
// with the id as last tie-break (a whole result by size is sorted in memory into that same order).
// `extra_items_json`, a JSON array of item objects, adds every one whose id is not in the catalog,
// unfiltered. A row that cannot be read fails the whole query. The caller holds the connection's lock.
Result<std::string> query_catalog_records(catalog::Connection& conn, const SearchFilter& filter,
                                          const std::optional<std::string>& extra_items_json);

// query_catalog_records without extra items, under the connection lock; a poisoned lock answers the
// poisoned-lock error.
Result<std::string> load_grid_binary(catalog::Database& db, const SearchFilter& filter);

}  // namespace lorvane::gallery
