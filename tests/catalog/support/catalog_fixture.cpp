// Helpers of the catalog tests.
#include "catalog/support/catalog_fixture.h"

#include <gtest/gtest.h>

namespace lorvane::test {

// Builds catalog databases from SQL scripts and reads their schema and rows back as plain strings
// that tests can compare. A script read by fixture_sql is run into a file by build_database, and
// open_catalog then opens such a file as a catalog. The schema and column listings pass their
// queries to column_texts, which steps through the rows and keeps column 0. Failures are recorded
// as gtest failures.
std::string fixture_sql(const std::string& name) {
  std::filesystem::path file = std::filesystem::path(LORVANE_TEST_SOURCE_DIR) / "catalog" / "fixtures" / name;
  std::string text = read_file(file);
  EXPECT_NE(text, "<missing>") << "missing fixture " << file;
  return text;
}

// ASSERT_TRUE leaves just this helper, so the calling test goes on after a failed script unless it
// checks for that itself.
void build_database(const std::filesystem::path& file, const std::string& sql) {
  Result<catalog::Connection> conn = catalog::Connection::open(file.string());
  ASSERT_TRUE(conn) << conn.error();
  Status built = conn->execute_batch(sql);
  ASSERT_TRUE(built) << built.error();
}

std::shared_ptr<catalog::Database> open_catalog(const std::filesystem::path& file) {
  Result<std::shared_ptr<catalog::Database>> db = catalog::open_catalog_db(file);
  EXPECT_TRUE(db) << db.error();
  return db ? *db : nullptr;
}

void exec_sql(catalog::Database& db, const std::string& sql) {
  auto conn = db.conn().lock();
  Status done = conn->execute_batch(sql);
  ASSERT_TRUE(done) << done.error() << "\n" << sql;
}

std::vector<std::string> schema_names(catalog::Connection& conn, const std::string& type) {
  return column_texts(conn, "SELECT name FROM sqlite_master WHERE type = '" + type +
                                "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

std::string schema_snapshot(catalog::Connection& conn) {
  std::string snapshot;
  // Automatic indexes have a null sql, and || with a null gives null, so without coalesce their
  // lines would lose both type and name.
  for (const std::string& sql : column_texts(conn,
                                             "SELECT type || ' ' || name || ': ' || coalesce(sql, '') "
                                             "FROM sqlite_master ORDER BY type, name")) {
    snapshot += sql + "\n";
  }
  for (const std::string& table : schema_names(conn, "table")) {
    for (const std::string& count : column_texts(conn, "SELECT count(*) FROM \"" + table + "\"")) {
      snapshot += table + " rows " + count + "\n";
    }
  }
  return snapshot;
}

std::vector<std::string> column_names(catalog::Connection& conn, const std::string& table) {
  return column_texts(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

std::vector<std::string> column_texts(catalog::Connection& conn, const std::string& sql) {
  std::vector<std::string> texts;
  Result<catalog::Statement> stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error() << " in " << sql;
  if (!stmt) return texts;
  for (;;) {
    Result<bool> row = stmt->step();
    EXPECT_TRUE(row) << row.error() << " in " << sql;
    if (!row || !*row) break;
    // sqlite3_column_text returns a null pointer for an SQL null, and a std::string must not be
    // built from that.
    if (stmt->column_type(0) == catalog::ColumnType::Null) {
      texts.emplace_back("NULL");
    } else {
      texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0)));
    }
  }
  return texts;
}

}  // namespace lorvane::test
