// The metadata and metadata_raw rows of an AiMetadata record as the analysis and watcher writers write
// them, and the texts made from the record beforehand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/ai_metadata.h"

namespace lorvane::catalog {

class Connection;
class Statement;

// The texts of a record's rows: made before the write (the analysis writer makes them before it takes
// the connection lock).
struct MetadataTexts {
  std::string loras_json;                    // the LoRA list as compact JSON, "[]" when empty
  std::string tags_json;                     // the tags as a compact JSON array of strings
  std::optional<std::string> workflow_blob;  // compress_text of raw_workflow_json
  std::string fts_tags;                      // the tags joined by single spaces
};
MetadataTexts metadata_texts(const AiMetadata& metadata);

// The upsert of a metadata row on item_id, replacing all ten other columns.
inline constexpr std::string_view kUpsertMetadataSql =
    "INSERT INTO metadata (item_id, tool_type, positive_prompt, negative_prompt, model_name, loras_json, "
    "seed, "
    "steps, sampler, cfg_scale, tags_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(item_id) DO UPDATE SET tool_type = excluded.tool_type, "
    "positive_prompt = excluded.positive_prompt, negative_prompt = excluded.negative_prompt, "
    "model_name = excluded.model_name, loras_json = excluded.loras_json, seed = excluded.seed, "
    "steps = excluded.steps, sampler = excluded.sampler, cfg_scale = excluded.cfg_scale, "
    "tags_json = excluded.tags_json";

// Runs the metadata upsert (`upsert` is a statement of kUpsertMetadataSql), then upsert_metadata_raw with
// the workflow blob and the raw parameter text.
Status write_metadata_rows(Connection& conn, Statement& upsert, std::string_view item_id,
                           const AiMetadata& metadata, const MetadataTexts& texts);

// Inserts the item's full-text row from the record's prompts, model and joined tags.
Result<std::int64_t> insert_metadata_fts_row(Connection& conn, std::string_view item_id,
                                             const AiMetadata& metadata, const MetadataTexts& texts);

// Deletes the item's full-text rows, then its metadata and metadata_raw rows; the first failure is
// returned. metadata_raw is deleted explicitly, not left to the cascade: bulk-write mode runs without
// foreign keys.
Status delete_metadata_rows(Connection& conn, std::string_view item_id);

}  // namespace lorvane::catalog
