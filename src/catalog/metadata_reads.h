// Reading an item's stored generation metadata (the metadata row with its raw texts) back into its record.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "records/ai_metadata.h"

namespace lorvane::catalog {

class Database;

// The item's stored record, nothing when it has no metadata row. Columns of the wrong type read as absent;
// only a failing statement (or a poisoned connection lock) is an error.
Result<std::optional<AiMetadata>> load_item_metadata(Database& db, const std::string& id);

}  // namespace lorvane::catalog
