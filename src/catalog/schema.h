// Schema version 2 of lorvane.db: the schema batch, the table definitions the migrations reuse, and the
// schema version in the file header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lorvane::catalog {

class Connection;

inline constexpr std::uint32_t kSchemaVersion = 2;

// The schema batch: every statement "CREATE ... IF NOT EXISTS", so running it on a complete catalog
// changes nothing, and on a partial one creates only what is missing.
const std::string& schema_batch();
Status run_schema_batch(Connection& conn);

// The schema batch's indexes for lookups that fold ASCII letter case, created where they are missing: a
// catalog already at this version gets them at its next open without any migration.
Status ensure_case_folded_indexes(Connection& conn);

// "CREATE TABLE <name> (...)" with exactly the columns, constraints and defaults of the version-2 table,
// for the migrations that rebuild a table under another name first.
std::string create_items_table_sql(std::string_view name, bool if_not_exists = false);
std::string create_metadata_table_sql(std::string_view name, bool if_not_exists = false);
std::string create_metadata_raw_table_sql(std::string_view name, bool if_not_exists = false);
std::string create_directories_table_sql(bool if_not_exists = true);
std::string create_items_fts_map_table_sql(bool if_not_exists = true);

// The `user_version` header field, read as an unsigned 32-bit number.
Result<std::uint32_t> read_user_version(Connection& conn);
// Sets `user_version` to kSchemaVersion.
Status set_schema_version(Connection& conn);
Status set_user_version(Connection& conn, std::uint32_t version);

// "DB schema version {} is newer than supported version {}".
Error newer_version_error(std::uint32_t version);

}  // namespace lorvane::catalog
