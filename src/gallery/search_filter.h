// SearchFilter, the one filter record of every gallery query, its JSON forms, and the builder that turns it
// into SQL conditions with bound values and the ORDER BY of its sort key.
//
// Pure values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"
#include "records/media_type.h"

namespace lorvane::catalog {
class Statement;
}

namespace lorvane::gallery {

// Fields in declared order, which is also the order of the keys in its JSON form and of the values of its
// array form.
struct SearchFilter {
  std::optional<std::string> query;
  std::optional<std::string> folder_path;
  std::optional<MediaType> media_type;  // consulted only when media_types is absent
  std::optional<std::vector<MediaType>> media_types;
  std::optional<std::vector<std::string>> extensions;
  bool only_favorites = false;
  bool only_with_metadata = false;
  bool only_without_metadata = false;
  std::optional<std::uint32_t> max_dimension;
  std::string sort_by;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;

  friend bool operator==(const SearchFilter&, const SearchFilter&) = default;
};

// The five sort keys shared by the gallery and the analysis order. Any word but the four others is
// kDateDesc, compared exactly ("Date_asc" too).
enum class SortKey : std::uint8_t { kDateDesc, kDateAsc, kNameAsc, kNameDesc, kSizeDesc };
SortKey sort_key_of(std::string_view sort_by);

// Reads the record from an object (keys matched exactly, others ignored; only_favorites,
// only_with_metadata, sort_by, limit and offset required; a missing only_without_metadata is false, a null
// one refused; other null values absent) or from an array of the fourteen values in order. Types are
// strict: booleans must be booleans, integers may carry no fraction, media types must be one of the six
// words.
Status read_into(json::Reader& r, SearchFilter& out);

// The compact JSON object with all fourteen keys in declared order, absent values as null.
void write_value(json::Writer& w, const SearchFilter& filter);
std::string search_filter_json(const SearchFilter& filter);

// A value bound to one `?` of the conditions.
using SqlValue = std::variant<std::string, std::int64_t>;

struct ItemQueryParts {
  std::vector<std::string> where_fragments;
  std::vector<SqlValue> params;  // in the order of the `?` in where_fragments
  std::string_view order_by;     // begins with a space
};

// The conditions of the filter in their fixed order and the ORDER BY of its sort key. Never fails; touches
// nothing but the record.
ItemQueryParts build_item_query_filter(const SearchFilter& filter);

// The ORDER BY clause of a sort key word, beginning with a space.
std::string_view order_by_clause(std::string_view sort_by);

// "?,?,...,?" with `count` placeholders.
std::string placeholder_list(std::size_t count);

// Appends " WHERE " and the fragments joined with " AND ", or nothing when there are none.
void append_conditions(std::string& sql, const ItemQueryParts& parts);

// Binds the parameters to the statement's placeholders from `first` on; answers the index after the last.
Result<int> bind_conditions(catalog::Statement& stmt, const ItemQueryParts& parts, int first = 1);

// A limit or offset as SQLite binds it: signed 64-bit, so larger values become the largest, which cuts
// nothing more than they would.
std::int64_t page_bound(std::uint64_t value);

// Binds the filter's limit and offset to `index` and `index` + 1 (" LIMIT ? OFFSET ?").
Status bind_page(catalog::Statement& stmt, int index, const SearchFilter& filter);

// The two texts of the folder condition: the folder's own directory key, matched exactly, and the prefix of
// every folder below it, matched without regard to ASCII case. Paths use the program's one separator ("/");
// the root "/" keeps it.
struct FolderMatch {
  std::string exact;
  std::string prefix;
};
FolderMatch folder_match(std::string_view folder_path);

// The condition of FolderMatch on items.directory_id, with three placeholders: exact, prefix, prefix.
inline constexpr std::string_view kFolderCondition =
    "directory_id IN (SELECT id FROM directories WHERE path = ? OR substr(lower(path), 1, length(?)) = "
    "lower(?))";

}  // namespace lorvane::gallery
