// Reading an item's stored generation metadata back into its record.
#include "catalog/metadata_reads.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "catalog/database.h"
#include "catalog/raw_blobs.h"
#include "common/json_record.h"

namespace lorvane::catalog {
namespace {

// Rebuilds a metadata record from one joined row. The load function locks the reader, runs the
// select and passes its single row to record_of_row, which reads columns by position through the
// small helpers here. The helpers check the SQLite column type first and turn a wrong type or
// unreadable content into an absent value or an empty list, so one bad optional column does not
// cost the rest of the record.
std::optional<std::string> text_column(const Statement& row, int col) {
  if (row.column_type(col) != ColumnType::Text) return std::nullopt;
  Result<std::string> text = row.get<std::string>(col);
  return text ? std::optional<std::string>(std::move(text).value()) : std::nullopt;
}

// Accepts text as well as blobs, since a raw value may be stored in either form; decode_raw_blob
// gets the bytes and decides the result.
std::optional<std::string> raw_column(const Statement& row, int col) {
  const ColumnType type = row.column_type(col);
  if (type != ColumnType::Text && type != ColumnType::Blob) return std::nullopt;
  return decode_raw_blob(row.column_bytes(col));
}

std::vector<std::string> tags_column(const Statement& row, int col) {
  std::optional<std::string> text = text_column(row, col);
  if (!text) return {};
  // Text that does not parse as a JSON list of strings gives no tags instead of an error.
  Result<std::vector<std::string>> tags = json::from_text<std::vector<std::string>>(
      *text, [](json::Reader& r, std::vector<std::string>& out) { return json::read_into(r, out); });
  return tags ? std::move(tags).value() : std::vector<std::string>{};
}

std::vector<LoraInfo> loras_column(const Statement& row, int col) {
  std::optional<std::string> text = text_column(row, col);
  if (!text) return {};
  Result<std::vector<LoraInfo>> loras = deserialize_lora_info(*text);
  return loras ? std::move(loras).value() : std::vector<LoraInfo>{};
}

// The LEFT JOIN keeps items without a metadata_raw row; their two raw columns come back NULL and
// read as absent. The column order is what record_of_row counts on.
constexpr std::string_view kLoadSql =
    "SELECT m.tool_type, m.positive_prompt, m.negative_prompt, m.model_name, m.loras_json, m.seed, m.steps, "
    "m.sampler, m.cfg_scale, r.raw_workflow_json, r.raw_parameters_text, m.tags_json "
    "FROM metadata m LEFT JOIN metadata_raw r ON r.item_id = m.item_id WHERE m.item_id = ?1";

Result<AiMetadata> record_of_row(const Statement& row) {
  AiMetadata m;
  // The tool type is the one column whose failed read fails the whole record.
  Result<std::string> tool = row.get<std::string>(0);
  if (!tool) return std::move(tool).take_error();
  m.tool_type = std::move(tool).value();
  m.positive_prompt = text_column(row, 1);
  m.negative_prompt = text_column(row, 2);
  m.model_name = text_column(row, 3);
  m.loras = loras_column(row, 4);
  if (row.column_type(5) == ColumnType::Integer) m.seed = *row.get<std::int64_t>(5);
  if (row.column_type(6) == ColumnType::Integer) {
    const std::int64_t steps = *row.get<std::int64_t>(6);
    // Checked before narrowing: 4294967295 is kept, while -1 or 4294967296 leaves the steps absent
    // instead of wrapping.
    if (steps >= 0 && steps <= std::numeric_limits<std::uint32_t>::max())
      m.steps = static_cast<std::uint32_t>(steps);
  }
  const ColumnType cfg = row.column_type(8);
  // Both numeric types are taken, so a scale stored as the integer 7 reads as 7.0.
  if (cfg == ColumnType::Real || cfg == ColumnType::Integer) {
    m.cfg_scale = static_cast<float>(*row.get<double>(8));
  }
  m.sampler = text_column(row, 7);
  m.raw_workflow_json = raw_column(row, 9);
  m.raw_parameters_text = raw_column(row, 10);
  m.tags = tags_column(row, 11);
  return m;
}

}  // namespace

Result<std::optional<AiMetadata>> load_item_metadata(Database& db, const std::string& id) {
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare_cached(kLoadSql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(id); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<AiMetadata>();
  Result<AiMetadata> record = record_of_row(*stmt);
  if (!record) return std::move(record).take_error();
  return std::optional<AiMetadata>(std::move(record).value());
}

}  // namespace lorvane::catalog
