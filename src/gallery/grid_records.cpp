// Grid records: their encoding and the grid query with its in-memory natural name sort.
#include "gallery/grid_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "catalog/database.h"
#include "common/text.h"
#include "gallery/natural_sort.h"
#include "gallery/sort_rows.h"

namespace lorvane::gallery {
namespace {

// A page size up to this is cut by SQL; 0 and anything larger mean every row.
constexpr std::uint64_t kMaxPageLimit = 9'999'999;
// Room for 100,000 records when the number of rows is not known up front.
constexpr std::size_t kUnlimitedReserve = 3'200'000;

constexpr std::string_view kExtraItemsBranch =
    " UNION ALL SELECT json_extract(value, '$.id') AS id, json_extract(value, '$.width') AS width, "
    "json_extract(value, '$.height') AS height, json_extract(value, '$.media_type') AS media_type, "
    "json_extract(value, '$.created_at') AS created_at, json_extract(value, '$.modified_at') AS modified_at, "
    "json_extract(value, '$.file_name') AS file_name, json_extract(value, '$.has_metadata') AS has_metadata, "
    "json_extract(value, '$.is_favorite') AS is_favorite, json_extract(value, '$.rating') AS rating, "
    "json_extract(value, '$.file_size') AS file_size FROM json_each(?) WHERE json_extract(value, '$.id') NOT "
    "IN (SELECT id FROM items)";

// The worth of every byte as a hex digit (any other byte is worth 0); the hyphen is marked to be skipped.
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  values['-'] = kSkip;
  return values;
}();

void put_u32(char* out, std::uint32_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>((v >> 8) & 0xFF);
  out[2] = static_cast<char>((v >> 16) & 0xFF);
  out[3] = static_cast<char>((v >> 24) & 0xFF);
}

// Rounds half away from zero to three decimals, in single precision.
float round_thousandths(float value) {
  return std::round(value * 1000.0f) / 1000.0f;
}

float id_fallback_aspect(std::string_view id) {
  // Java-style string hash, wrapping in 32 bits.
  std::uint32_t h = 0;
  for (char c : id) h = h * 31u + static_cast<unsigned char>(c);
  const std::uint32_t magnitude = static_cast<std::int32_t>(h) < 0 ? 0u - h : h;
  const float v = static_cast<float>(magnitude % 1000u);
  return round_thousandths(v / 1000.0f * 1.15f + 0.65f);
}

using catalog::ColumnType;
using catalog::ColumnValue;

// The low 8 bits of an integer column; anything else counts as 0.
std::uint8_t flag_byte(const catalog::Statement& row, int col) {
  const ColumnValue value = row.column(col);
  return value.type() == ColumnType::Integer ? static_cast<std::uint8_t>(value.integer() & 0xFF) : 0;
}

bool read_text(const catalog::Statement& row, int col, std::string_view& out) {
  const ColumnValue value = row.column(col);
  if (value.type() != ColumnType::Text) return false;
  out = value.text();
  return text::is_valid_utf8(out);
}

bool read_integer(const catalog::Statement& row, int col, std::int64_t& out) {
  const ColumnValue value = row.column(col);
  if (value.type() != ColumnType::Integer) return false;
  out = value.integer();
  return true;
}

bool read_side(const catalog::Statement& row, int col, std::optional<std::uint32_t>& out) {
  const ColumnValue value = row.column(col);
  if (value.type() == ColumnType::Null) {
    out.reset();
    return true;
  }
  if (value.type() != ColumnType::Integer) return false;
  const std::int64_t side = value.integer();
  if (side < 0 || side > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(side);
  return true;
}

// The error of the first column that does not read, in the wrapper's words.
Error grid_row_error(const catalog::Statement& row) {
  Error error;
  CatalogRecordFields fields;
  if (catalog::read_column(row, 0, fields.id, error) && catalog::read_column(row, 1, fields.width, error) &&
      catalog::read_column(row, 2, fields.height, error) &&
      catalog::read_column(row, 3, fields.media_type, error) &&
      catalog::read_column(row, 4, fields.created_at, error) &&
      catalog::read_column(row, 5, fields.modified_at, error) &&
      catalog::read_column(row, 6, fields.file_name, error)) {
    error = make_error("unreadable grid row");
  }
  return error;
}

// The columns of the grid query, read with the query's checks: once per catalog row, so without the
// wrapper's converting reads.
Status read_grid_row(const catalog::Statement& row, CatalogRecordFields& fields) {
  if (!read_text(row, 0, fields.id) || !read_side(row, 1, fields.width) ||
      !read_side(row, 2, fields.height) || !read_text(row, 3, fields.media_type) ||
      !read_integer(row, 4, fields.created_at) || !read_integer(row, 5, fields.modified_at) ||
      !read_text(row, 6, fields.file_name)) {
    return grid_row_error(row);
  }
  fields.has_metadata = flag_byte(row, 7);
  fields.is_favorite = flag_byte(row, 8);
  fields.rating = flag_byte(row, 9);
  return {};
}

bool cut_in_sql(std::uint64_t limit) {
  return limit >= 1 && limit <= kMaxPageLimit;
}

Result<std::string> records_in_sql_order(catalog::Statement& stmt, std::uint64_t limit) {
  std::string records;
  records.reserve(cut_in_sql(limit) ? static_cast<std::size_t>(limit) * kCatalogRecordSize
                                    : kUnlimitedReserve);
  CatalogRecordFields fields;
  for (;;) {
    Result<bool> more = stmt.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return records;
    if (Status read = read_grid_row(stmt, fields); !read) return std::move(read).take_error();
    const std::size_t at = records.size();
    records.resize(at + kCatalogRecordSize);
    encode_catalog_record(fields, records.data() + at);
  }
}

Result<std::string> records_in_name_order(catalog::Statement& stmt, const SearchFilter& filter) {
  std::string records;
  records.reserve(kUnlimitedReserve);
  // Every name in one buffer: no allocation per row.
  std::string names;
  std::vector<std::size_t> name_ends;
  std::vector<NameSortRow> rows;
  CatalogRecordFields fields;
  for (;;) {
    Result<bool> more = stmt.step();
    if (!more) return std::move(more).take_error();
    if (!*more) break;
    if (Status read = read_grid_row(stmt, fields); !read) return std::move(read).take_error();
    const std::size_t at = records.size();
    records.resize(at + kCatalogRecordSize);
    encode_catalog_record(fields, records.data() + at);
    names.append(fields.file_name);
    name_ends.push_back(names.size());
    rows.push_back(NameSortRow{{}, fields.created_at, nullptr, {}});
  }
  // The buffers are complete: the views into them stay valid from here on.
  std::size_t name_start = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    rows[k].file_name = std::string_view(names.data() + name_start, name_ends[k] - name_start);
    rows[k].id = reinterpret_cast<const std::uint8_t*>(records.data() + k * kCatalogRecordSize);
    name_start = name_ends[k];
  }
  std::vector<std::size_t>().swap(name_ends);
  natural_sort_run(rows, sort_key_of(filter.sort_by) == SortKey::kNameDesc ? NameDirection::kDescending
                                                                           : NameDirection::kAscending);

  const std::size_t n = rows.size();
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(filter.offset, n));
  const std::size_t end = cut_in_sql(filter.limit)
                              ? static_cast<std::size_t>(std::min<std::uint64_t>(n, start + filter.limit))
                              : n;
  std::string page;
  page.resize((end - start) * kCatalogRecordSize);
  char* out = page.data();
  for (std::size_t k = start; k < end; ++k, out += kCatalogRecordSize) {
    std::memcpy(out, rows[k].id, kCatalogRecordSize);  // the id opens its record
  }
  return page;
}

// One row of the size order: the keys of " ORDER BY file_size DESC, created_at DESC, id ASC".
struct SizeSortRow {
  std::int64_t size = 0;
  std::int64_t created_at = 0;
  std::uint32_t id_start = 0;  // the id text in the ids buffer
  std::uint32_t id_length = 0;
  std::size_t position = 0;  // of the record
};

// Every record in the size order, from `offset` on; nothing when a size is not an integer, whose place
// among integers, texts and nulls is then left to SQL's own order.
std::optional<Result<std::string>> records_in_size_order(catalog::Statement& stmt, std::uint64_t offset) {
  std::string records;
  records.reserve(kUnlimitedReserve);
  std::string ids;  // every id text in one buffer: no allocation per row
  std::vector<SizeSortRow> rows;
  CatalogRecordFields fields;
  for (;;) {
    Result<bool> more = stmt.step();
    if (!more) return Result<std::string>(std::move(more).take_error());
    if (!*more) break;
    if (Status read = read_grid_row(stmt, fields); !read)
      return Result<std::string>(std::move(read).take_error());
    std::int64_t size = 0;
    if (!read_integer(stmt, 10, size)) return std::nullopt;
    const std::size_t at = records.size();
    records.resize(at + kCatalogRecordSize);
    encode_catalog_record(fields, records.data() + at);
    rows.push_back(SizeSortRow{size, fields.created_at, static_cast<std::uint32_t>(ids.size()),
                               static_cast<std::uint32_t>(fields.id.size()), rows.size()});
    ids.append(fields.id);
  }
  sort_rows(rows.begin(), rows.end(), [&ids](const SizeSortRow& p, const SizeSortRow& q) {
    if (p.size != q.size) return p.size > q.size;
    if (p.created_at != q.created_at) return p.created_at > q.created_at;
    return std::string_view(ids).substr(p.id_start, p.id_length) <
           std::string_view(ids).substr(q.id_start, q.id_length);
  });
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, rows.size()));
  std::string page;
  page.resize((rows.size() - start) * kCatalogRecordSize);
  char* out = page.data();
  for (std::size_t k = start; k < rows.size(); ++k, out += kCatalogRecordSize) {
    std::memcpy(out, records.data() + rows[k].position * kCatalogRecordSize, kCatalogRecordSize);
  }
  return Result<std::string>(std::move(page));
}

}  // namespace

RecordId record_id_bytes(std::string_view id) {
  RecordId bytes{};
  std::size_t filled = 0;
  std::uint8_t high = kSkip;
  // A table instead of branches per character: hex letters and digits mix at random in ids, and the
  // branches would be mispredicted on every grid row.
  for (char c : id) {
    const std::uint8_t digit = kHexValues[static_cast<unsigned char>(c)];
    if (digit == kSkip) continue;
    if (high == kSkip) {
      high = digit;
      continue;
    }
    bytes[filled++] = static_cast<std::uint8_t>((high << 4) | digit);
    high = kSkip;
    if (filled == bytes.size()) break;
  }
  return bytes;
}

std::uint8_t media_index_of_word(std::string_view word) {
  if (word == "image") return 0;
  if (word == "video") return 1;
  if (word == "audio") return 2;
  if (word == "text") return 3;
  if (word == "archive" || word == "zip") return 4;
  return 5;
}

float record_aspect(std::uint8_t media_index, std::optional<std::uint32_t> width,
                    std::optional<std::uint32_t> height, std::string_view id) {
  constexpr std::uint8_t kAudio = 2;
  constexpr std::uint8_t kText = 3;
  constexpr std::uint8_t kArchive = 4;
  if (media_index == kText || media_index == kAudio) return 1.0f;
  if (media_index == kArchive && (!width || !height)) return 1.0f;
  if (width && height && *width != 0 && *height != 0) {
    return round_thousandths(static_cast<float>(*width) / static_cast<float>(*height));
  }
  return id_fallback_aspect(id);
}

std::uint32_t record_time(std::int64_t created_at, std::int64_t modified_at) {
  std::int64_t t = created_at >= 1 ? created_at : modified_at;
  if (t > 10'000'000'000) t /= 1000;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t));
}

std::uint32_t first_code_point(std::string_view file_name) {
  if (file_name.empty()) return '#';
  return text::decode_utf8_at(file_name, 0).code_point;
}

void encode_catalog_record(const CatalogRecordFields& fields, char* out) {
  const RecordId id = record_id_bytes(fields.id);
  std::memcpy(out + kRecordIdOffset, id.data(), id.size());
  const std::uint8_t media_index = media_index_of_word(fields.media_type);
  put_u32(out + 16,
          std::bit_cast<std::uint32_t>(record_aspect(media_index, fields.width, fields.height, fields.id)));
  put_u32(out + kRecordTimeOffset, record_time(fields.created_at, fields.modified_at));
  put_u32(out + 24, first_code_point(fields.file_name));
  put_u32(out + 28, static_cast<std::uint32_t>(fields.has_metadata) |
                        (static_cast<std::uint32_t>(media_index) << 8) |
                        (static_cast<std::uint32_t>(fields.is_favorite) << 16) |
                        (static_cast<std::uint32_t>(fields.rating) << 24));
}

Result<std::string> query_catalog_records(catalog::Connection& conn, const SearchFilter& filter,
                                          const std::optional<std::string>& extra_items_json) {
  const SortKey sort = sort_key_of(filter.sort_by);
  const bool by_name = sort == SortKey::kNameAsc || sort == SortKey::kNameDesc;
  const ItemQueryParts parts = build_item_query_filter(filter);

  // `ordered`: the statement sorts and cuts; else it hands over every row as it finds them.
  auto run = [&](bool ordered) -> Result<catalog::Statement> {
    std::string sql =
        "SELECT id, width, height, media_type, created_at, modified_at, file_name, has_metadata, "
        "is_favorite, "
        "rating, ";
    // The eleventh column carries the size only where the order needs it, under the same name either way
    // so that the ORDER BY of a compound statement finds it.
    sql += sort == SortKey::kSizeDesc ? "file_size" : "0 AS file_size";
    sql += " FROM items ";
    append_conditions(sql, parts);
    if (extra_items_json) sql += kExtraItemsBranch;
    std::vector<std::int64_t> tail;
    if (ordered) {
      sql += parts.order_by;
      sql += ", id ASC";
      if (cut_in_sql(filter.limit)) {
        sql += " LIMIT ? OFFSET ?";
        tail = {page_bound(filter.limit), page_bound(filter.offset)};
      } else if (filter.offset > 0) {
        sql += " LIMIT -1 OFFSET ?";
        tail = {page_bound(filter.offset)};
      }
    }
    Result<catalog::Statement> stmt = conn.prepare_cached(sql);
    if (!stmt) return stmt;
    Result<int> next = bind_conditions(*stmt, parts);
    if (!next) return std::move(next).take_error();
    int index = *next;
    if (extra_items_json) {
      if (Status bound = stmt->bind(index++, *extra_items_json); !bound) return std::move(bound).take_error();
    }
    for (std::int64_t value : tail) {
      if (Status bound = stmt->bind(index++, value); !bound) return std::move(bound).take_error();
    }
    return stmt;
  };

  if (by_name) {
    Result<catalog::Statement> stmt = run(false);
    if (!stmt) return std::move(stmt).take_error();
    return records_in_name_order(*stmt, filter);
  }
  // A whole result by size: SQLite has no index for this order and would sort every column of every row;
  // sorting the records here gives the same order in a fraction of the time.
  if (sort == SortKey::kSizeDesc && !cut_in_sql(filter.limit)) {
    Result<catalog::Statement> stmt = run(false);
    if (!stmt) return std::move(stmt).take_error();
    std::optional<Result<std::string>> records = records_in_size_order(*stmt, filter.offset);
    if (records) return std::move(*records);
  }
  Result<catalog::Statement> stmt = run(true);
  if (!stmt) return std::move(stmt).take_error();
  return records_in_sql_order(*stmt, filter.limit);
}

Result<std::string> load_grid_binary(catalog::Database& db, const SearchFilter& filter) {
  auto conn_locked = db.reader().lock_live();
  if (!conn_locked) return std::move(conn_locked).take_error();
  auto& conn = *conn_locked;
  return query_catalog_records(*conn, filter, std::nullopt);
}

}  // namespace lorvane::gallery
