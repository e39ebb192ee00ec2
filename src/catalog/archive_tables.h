// The archive tables of the catalog schema: the archive identity tables, their completeness test and the
// conversion of the legacy integer spread-offset column. The catalog owns the whole schema; the archive
// subsystem reads and writes these tables through the catalog. These run on a connection the caller holds,
// inside the caller's transaction; none begins or ends one.
#pragma once

#include "common/result.h"

namespace lorvane::catalog {

class Connection;

// The default spread-offset text: the column default and the value of every new history row.
inline constexpr const char* kDefaultSpreadOffset =
    R"({"version":1,"blank_before":[],"blank_before_first":false})";

// Creates archive_records, archive_analysis, archive_entry_analysis, archive_path_aliases and their
// indexes when missing, then adds archive_reading_history.archive_record_id with its index when missing.
Status create_archive_identity_tables(Connection& conn);

// True when all four identity tables exist and archive_reading_history has archive_record_id.
Result<bool> archive_schema_complete(Connection& conn);

// Converts a legacy 0/1 INTEGER spread_offset into the JSON text column; a TEXT column is left alone.
Status migrate_spread_offset(Connection& conn);

}  // namespace lorvane::catalog
