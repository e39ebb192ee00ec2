// The SQL function lorvane_hash_id.
#include "catalog/identity.h"

#include <sqlite3.h>

#include <string_view>

#include "catalog/database.h"
#include "common/md5.h"
#include "common/text.h"

namespace lorvane::catalog {

namespace {

// Computes an item id inside a SQL statement. The callback accepts one valid UTF-8 text,
// normalizes it as a path key and returns the MD5 of that key in hex; the registration below
// attaches it to a connection.
void hash_id(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(context, "invalid function parameter type at index 0, expected Text", -1);
    return;
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string_view path(data, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  if (!text::is_valid_utf8(path)) {
    sqlite3_result_error(context, "invalid UTF-8 in function parameter at index 0", -1);
    return;
  }
  // The 32 hex characters carry no terminator, so their length is passed on, and SQLITE_TRANSIENT
  // makes SQLite copy them before this buffer leaves scope.
  char id[32];
  md5_hex_into(normalize_path_key(path), id);
  sqlite3_result_text(context, id, sizeof id, SQLITE_TRANSIENT);
}

}  // namespace

Status register_hash_id_function(Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.handle(), "lorvane_hash_id", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      nullptr, &hash_id, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return conn.last_error();
  return {};
}

}  // namespace lorvane::catalog
