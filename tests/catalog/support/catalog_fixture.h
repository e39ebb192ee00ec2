// Helpers of the catalog tests: temporary folders, file bytes, fixture scripts and schema listings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"

namespace lorvane::test {

// A new empty folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& file);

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
