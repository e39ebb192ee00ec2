// Writing an AiMetadata record into the metadata, metadata_raw and full-text tables.
#include "catalog/metadata_rows.h"

#include "catalog/database.h"
#include "catalog/fts.h"
#include "catalog/raw_blobs.h"
#include "common/json.h"

namespace lorvane::catalog {

namespace {

// Spreads one metadata record over the metadata, metadata_raw and full-text tables. metadata_texts
// derives the JSON, compressed and joined texts without touching the database, and the two writers
// then bind them beside the record's own fields. The full-text insert is a separate step that does
// not remove an older row, so an item being rewritten needs its old full-text rows deleted first.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A literal, not a default view: a null data pointer would bind NULL, and the full-text columns hold texts.
std::string_view text_or_empty(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("");
}

}  // namespace

MetadataTexts metadata_texts(const AiMetadata& metadata) {
  MetadataTexts texts;
  texts.loras_json = lora_list_json(metadata.loras);
  texts.tags_json = json::to_text(metadata.tags);
  // Left unset when the record has no workflow, which later stores NULL and clears an earlier
  // blob.
  if (metadata.raw_workflow_json) texts.workflow_blob = compress_text(*metadata.raw_workflow_json);
  join_fts_tags(metadata.tags, texts.fts_tags);
  return texts;
}

Status write_metadata_rows(Connection& conn, Statement& upsert, std::string_view item_id,
                           const AiMetadata& metadata, const MetadataTexts& texts) {
  std::optional<double> cfg_scale;
  // Widening keeps the float's exact value, so 7.5 stays 7.5 but 7.1 is stored as about 7.0999999.
  if (metadata.cfg_scale) cfg_scale = static_cast<double>(*metadata.cfg_scale);
  Result<int> written = upsert.execute(
      item_id, metadata.tool_type, metadata.positive_prompt, metadata.negative_prompt, metadata.model_name,
      texts.loras_json, metadata.seed, metadata.steps, metadata.sampler, cfg_scale, texts.tags_json);
  if (!written) return std::move(written).take_error();
  // Runs second because the raw row needs the item's metadata row to exist.
  return upsert_metadata_raw(conn, item_id, view_of(texts.workflow_blob),
                             view_of(metadata.raw_parameters_text));
}

Result<std::int64_t> insert_metadata_fts_row(Connection& conn, std::string_view item_id,
                                             const AiMetadata& metadata, const MetadataTexts& texts) {
  return insert_fts_row(conn, item_id, text_or_empty(metadata.positive_prompt),
                        text_or_empty(metadata.negative_prompt), text_or_empty(metadata.model_name),
                        texts.fts_tags);
}

Status delete_metadata_rows(Connection& conn, std::string_view item_id) {
  if (Status fts = delete_item_fts_rows_cached(conn, item_id); !fts) return fts;
  // Matching no row is success here, so an item without metadata passes through all three
  // deletions.
  if (Result<int> done = conn.execute_cached("DELETE FROM metadata WHERE item_id=?1", item_id); !done)
    return std::move(done).take_error();
  if (Result<int> done = conn.execute_cached("DELETE FROM metadata_raw WHERE item_id=?1", item_id); !done)
    return std::move(done).take_error();
  return {};
}

}  // namespace lorvane::catalog
