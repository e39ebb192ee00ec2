// The archive code's part of the catalog schema: the archive identity tables, their completeness test and
// the conversion of the legacy integer spread-offset column. These run on a connection the caller holds,
// inside the caller's transaction; none begins or ends one.
#pragma once

#include "common/result.h"

namespace lorvane::catalog {
class Connection;
}

namespace lorvane::archive {

// The default spread-offset text: the column default and the value of every new history row.
inline constexpr const char* kDefaultSpreadOffset =
    R"({"version":1,"blank_before":[],"blank_before_first":false})";

// Creates archive_records, archive_analysis, archive_entry_analysis, archive_path_aliases and their
// indexes when missing, then adds archive_reading_history.archive_record_id with its index when missing.
Status create_archive_identity_tables(catalog::Connection& conn);

// True when all four identity tables exist and archive_reading_history has archive_record_id.
Result<bool> archive_schema_complete(catalog::Connection& conn);

// Converts a legacy 0/1 INTEGER spread_offset into the JSON text column; a TEXT column is left alone.
Status migrate_spread_offset(catalog::Connection& conn);

}  // namespace lorvane::archive
