// Helpers of the catalog tests: fixture scripts, catalogs made from them and schema listings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "support/poison.h"
#include "support/temp_dir.h"

namespace lorvane::test {

// The text of tests/catalog/fixtures/<name>.
std::string fixture_sql(const std::string& name);

// Creates a database file by running the script on a plain connection, then closes it.
void build_database(const std::filesystem::path& file, const std::string& sql);

// A catalog opened through open_catalog_db; fails the test when it cannot be opened.
std::shared_ptr<catalog::Database> open_catalog(const std::filesystem::path& file);

// Runs the statements on the catalog's connection; fails the test (naming the statement) when one fails.
void exec_sql(catalog::Database& db, const std::string& sql);

// Names of the schema objects of one type ('table', 'index'), sorted, without SQLite's own.
std::vector<std::string> schema_names(catalog::Connection& conn, const std::string& type);

// The whole schema text and the row counts of every table, to compare a catalog before and after.
std::string schema_snapshot(catalog::Connection& conn);

// Column names of a table, in order.
std::vector<std::string> column_names(catalog::Connection& conn, const std::string& table);

// Column 0 of every row of a query as text ("NULL" for null), in row order.
std::vector<std::string> column_texts(catalog::Connection& conn, const std::string& sql);

}  // namespace lorvane::test
