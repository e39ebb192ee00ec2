// The catalog's thin SQLite wrapper (Connection, Statement, its 16-entry cache, Transaction) and the
// Database record that owns the one connection to lorvane.db.
//
// Thread-safety: a Connection and its statements are not thread-safe; the connection is opened without
// SQLite's own mutex and every use is serialised by Database's connection lock. A statement or transaction
// uses its connection to the end, when it goes back into the cache, is finalised or rolls back, so the lock
// it was made under must outlive it: the connection counts what it has lent out, and its lock ends the
// process when it goes with anything still out (Connection::before_unlock). None of these classes can be
// copied. Errors are values carrying SQLite's own message (or the wrapper's fixed text for its own checks);
// nothing here throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalog/directories.h"
#include "common/result.h"
#include "common/sync.h"

namespace lorvane::gallery {
struct CatalogIndex;
}

namespace lorvane::catalog {

// Fixed texts of the wrapper's own checks. Callers that must tell "no row" from other failures compare
// with kNoRowsMessage or use the optional query forms.
inline constexpr std::string_view kNoRowsMessage = "query returned no rows";
inline constexpr std::string_view kMultipleStatementsMessage = "multiple statements provided";
// What the process says as it ends when a connection's lock goes before one of its statements or
// transactions has.
inline constexpr std::string_view kOutlivedLockMessage =
    "a catalog statement or transaction outlived its connection's lock";

bool is_no_rows(const std::string& message);

// A value to bind as a BLOB (text binds as TEXT).
struct Blob {
  std::string_view bytes;
};

enum class ColumnType { Integer, Real, Text, Blob, Null };

class StatementCache;

// One column of a statement's current row, read as SQLite holds it, without the conversions and checks of
// Statement::get: for row readers on hot paths that check the type themselves. Valid until the statement
// steps, resets or goes.
class ColumnValue {
 public:
  explicit ColumnValue(sqlite3_value* value) : value_(value) {}
  ColumnType type() const;
  // The integer of an INTEGER value.
  std::int64_t integer() const { return sqlite3_value_int64(value_); }
  // The bytes of a TEXT value (not checked as UTF-8).
  std::string_view text() const;

 private:
  sqlite3_value* value_;
};

// One prepared statement. Fresh statements are finalised when destroyed; statements taken from the
// connection's cache go back into it, reset and with their bindings cleared. Either way it must go before
// the lock of its connection does.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based. Texts and blobs are copied by SQLite.
  template <typename T>
  Status bind(int index, const T& value);

  // Binds the arguments to parameters 1..N; their number must equal the statement's parameter count.
  template <typename... Args>
  Status bind_all(const Args&... args);

  int parameter_count() const;

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();

  // Resets, binds the arguments, runs to completion and answers the number of changed rows.
  template <typename... Args>
  Result<int> execute(const Args&... args);

  // Resets the statement and clears its bindings, so that it can run again.
  void reset();

  // Reading the current row; columns are 0-based. get<T> converts with the wrapper's checks: integers
  // must be INTEGER values within T's range (bool: any INTEGER, true unless 0), doubles accept INTEGER and
  // REAL, texts must be valid UTF-8 TEXT, std::optional<T> reads NULL as absent.
  ColumnType column_type(int col) const;
  template <typename T>
  Result<T> get(int col) const;
  // The bytes of a TEXT or BLOB value; empty for any other value.
  std::string_view column_bytes(int col) const;
  ColumnValue column(int col) const { return ColumnValue(sqlite3_column_value(stmt_, col)); }

  sqlite3_stmt* handle() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  // Counted as lent out by the cache until it goes.
  Statement(sqlite3_stmt* stmt, StatementCache& cache, bool cached, std::string sql);

  void release();
  Error error_of(int rc) const;
  Error type_error(int col, std::string_view expected) const;
  Error range_error(int col, std::int64_t value) const;

  Status bind_int64(int index, std::int64_t value);
  Status bind_uint64(int index, std::uint64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view text);
  Status bind_blob(int index, std::string_view bytes);
  Status bind_null(int index);
  Status check_parameter_count(int given) const;

  Result<std::int64_t> get_int64(int col) const;
  Result<double> get_double(int col) const;
  Result<std::string_view> get_text(int col) const;

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;  // of the connection; non-null exactly when stmt_ is
  bool cached_ = false;              // goes back into the cache rather than being finalised
  std::string sql_;                  // the cache key, kept only for cached statements
};

// The prepared-statement cache of one connection: at most 16 statements keyed by SQL text, the least
// recently used dropped first. It also counts what the connection has lent out: every statement alive
// outside the cache, fresh or cached, and every open transaction.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;

  ~StatementCache() { clear(); }

  // Removes and answers the statement for `sql`, or null. The key text moves into `sql_out`.
  sqlite3_stmt* take(std::string_view sql, std::string& sql_out);
  // Puts a statement (already reset) back as the most recently used one.
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void clear();
  std::size_t size() const { return entries_.size(); }

  void lend() { ++lent_; }
  void settle() { --lent_; }
  std::size_t lent() const { return lent_; }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::vector<Entry> entries_;  // most recently used last
  // Changed only by a holder of the connection's lock, as long as no loan outlives it; the lock checks it
  // before it goes, so no change can come later.
  std::size_t lent_ = 0;
};

// The one SQLite connection of the catalog.
class Connection {
 public:
  // Opens or creates the file read-write with URI names allowed and no SQLite-internal mutex; waits up to
  // 5000 ms on a locked file and reports extended result codes.
  static Result<Connection> open(const std::string& path);
  // A connection that only reads the file, which a writer must have created.
  static Result<Connection> open_reader(const std::string& path);

  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a text of several statements, in order; rows they produce are ignored. Stops at the first error.
  Status execute_batch(std::string_view sql);

  // A fresh statement of exactly one statement's text.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the cache, prepared on a miss; it returns to the cache when destroyed.
  Result<Statement> prepare_cached(std::string_view sql);

  // One statement, prepared afresh, run to completion with the arguments; answers the changed rows.
  template <typename... Args>
  Result<int> execute(std::string_view sql, const Args&... args);
  template <typename... Args>
  Result<int> execute_cached(std::string_view sql, const Args&... args);

  // Column 0 of the first row of a fresh statement; no row is the kNoRowsMessage error.
  template <typename T, typename... Args>
  Result<T> query_value(std::string_view sql, const Args&... args);
  // As query_value, but no row answers nothing.
  template <typename T, typename... Args>
  Result<std::optional<T>> query_optional_value(std::string_view sql, const Args&... args);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  // Rows changed through this connection since it was opened (SQLite's 64-bit total-changes counter).
  std::int64_t total_changes() const;
  bool in_transaction() const;
  std::size_t cached_statement_count() const { return cache_ ? cache_->size() : 0; }
  // Statements and transactions of this connection alive now.
  std::size_t lent_count() const { return cache_ ? cache_->lent() : 0; }
  sqlite3* handle() const { return db_; }

  // Told by the guard of the connection's lock just before the lock goes. Anything still lent out would
  // then be used by a thread that no longer holds the lock, beside the next holder: a fault of the code, not
  // of any input, so it ends the process at once with kOutlivedLockMessage, before the connection or its
  // cache can be corrupted.
  void before_unlock() const;

  // The connection's current error as an error value (SQLite's message).
  Error last_error() const;

 private:
  friend class Transaction;
  explicit Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
  Result<sqlite3_stmt*> prepare_single(std::string_view sql);
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;  // on the heap so statements keep a stable pointer to it
};

// Reads column `col` of the current row into `out` with Statement::get's checks; false after storing the
// conversion error in `error`. For row readers that stop at the first unreadable column.
template <typename T>
bool read_column(const Statement& row, int col, T& out, Error& error) {
  Result<T> value = row.get<T>(col);
  if (!value) {
    error = std::move(value).take_error();
    return false;
  }
  out = std::move(value).value();
  return true;
}

// A transaction begun with "BEGIN DEFERRED"; rolled back when destroyed unless committed. No nesting. Like a
// statement, it must end before its connection's lock goes.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);

  ~Transaction();
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // "COMMIT". On failure the transaction stays open and is rolled back when the guard goes.
  Status commit();
  // "ROLLBACK" now; the guard is finished either way.
  void rollback();

 private:
  // Counted as lent out by the connection while open.
  explicit Transaction(Connection& conn);
  void finish();
  Connection* conn_;
};

// The gallery's catalog-index slot: empty (null) until the gallery's catalog-window query fills it.
struct CatalogIndexSlot {
  std::shared_ptr<gallery::CatalogIndex> index;
};

// The most the reader's page cache holds, in KiB. Its walks of whole tables and indexes (the catalog
// window's build, the per-directory counts) touch more pages than any cache of a large catalog holds, so
// they gain nothing from a larger one; the pages its lookups by id come back to fit many times over, and the
// rest is read again from the system's file cache.
inline constexpr std::int64_t kReaderPageCacheKiB = 32 * 1024;

// The catalog store: one per process, shared by reference count, never closed before exit. Lock order:
// catalog_index before conn, conn before dir_cache. Every store operation holds conn for its whole run and
// takes it with lock_live: a poisoned conn or dir_cache is the kPoisonedLockMessage error of the operation,
// unless its own header says otherwise.
class Database {
 public:
  Database(std::filesystem::path db_path, Connection conn, DirectoryCache dir_cache,
           std::optional<Connection> reader = std::nullopt);

  const std::filesystem::path& db_path() const { return db_path_; }
  // The one connection that writes, and the reads that belong to a write.
  Mutex<Connection>& conn() { return conn_; }
  // The connection of the page's reads (items, paths, grids, metadata): in WAL mode it reads the last
  // commit while the writer is busy, so a command never waits for a long batch of analysis or scan writes.
  // A catalog opened without one reads through the writer.
  Mutex<Connection>& reader() { return reader_ ? *reader_ : conn_; }
  Mutex<CatalogIndexSlot>& catalog_index() { return catalog_index_; }
  Mutex<DirectoryCache>& dir_cache() { return dir_cache_; }

  // Told, after the commit and outside every catalog lock, the ids of catalogued files whose contents
  // changed on disk, so that results parsed from their old contents are dropped. The catalog keeps no such
  // results itself; the program assembly points this at the parse cache. Set once before the first write.
  using ChangedItemsListener = void (*)(std::string_view item_id);
  void set_changed_items_listener(ChangedItemsListener listener) { changed_items_listener_ = listener; }
  void notify_changed_items(const std::vector<std::string>& ids) const {
    if (changed_items_listener_ == nullptr) return;
    for (const std::string& id : ids) changed_items_listener_(id);
  }

 private:
  ChangedItemsListener changed_items_listener_ = nullptr;
  std::filesystem::path db_path_;
  Mutex<Connection> conn_;
  std::optional<Mutex<Connection>> reader_;
  Mutex<CatalogIndexSlot> catalog_index_;
  Mutex<DirectoryCache> dir_cache_;
};

// Opens (or creates) the catalog at `path`: refuses files newer than version 2, applies the connection
// settings, creates a fresh file's whole schema at version 2 and fills the directory cache unless a
// migration is pending.
Result<std::shared_ptr<Database>> open_catalog_db(const std::filesystem::path& path);

// The catalog of the data folder: lorvane.db inside data_dir, the folder created with its parents first.
Result<std::shared_ptr<Database>> init_database(const std::filesystem::path& data_dir);

// The start-up step that opens the catalog: on failure the process ends with exit code 101 after writing
// "Failed to initialize database: {error}" to the error output.
std::shared_ptr<Database> init_database_or_exit(const std::filesystem::path& data_dir);

// Bulk-write mode for large scans: synchronous OFF, foreign keys OFF, a 256 MiB page cache. Failing
// settings are skipped, and so is everything when the connection lock is poisoned.
void enter_bulk_mode(Database& db);
// The normal values (synchronous NORMAL, foreign keys ON, cache -128000), skipped like enter_bulk_mode's;
// always succeeds.
Status apply_connection_pragmas(Database& db);
void end_bulk_mode(Database& db);

// "PRAGMA wal_checkpoint(TRUNCATE);"; any failure of the statement is ignored. Fails only on a poisoned
// connection lock, with kPoisonedLockMessage.
Status checkpoint_wal(Database& db);

// ---- templates -------------------------------------------------------------------------------------

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
inline constexpr bool kDependentFalse = false;
}  // namespace detail

template <typename T>
Status Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return bind_uint64(index, static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Blob>) {
    return bind_blob(index, value.bytes);
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? bind(index, *value) : bind_null(index);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else {
    static_assert(detail::kDependentFalse<T>, "no SQLite binding for this type");
  }
}

template <typename... Args>
Status Statement::bind_all(const Args&... args) {
  if (Status count = check_parameter_count(static_cast<int>(sizeof...(Args))); !count) return count;
  Status status;
  int index = 0;
  // Stops at the first failing binding.
  ((status.ok() ? (status = bind(++index, args), 0) : 0), ...);
  return status;
}

template <typename... Args>
Result<int> Statement::execute(const Args&... args) {
  reset();
  if (Status bound = bind_all(args...); !bound) return std::move(bound).take_error();
  for (;;) {
    Result<bool> row = step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
  }
  int changed = sqlite3_changes(sqlite3_db_handle(stmt_));
  reset();
  return changed;
}

template <typename T>
Result<T> Statement::get(int col) const {
  if constexpr (detail::IsOptional<T>::value) {
    using Inner = typename T::value_type;
    if (column_type(col) == ColumnType::Null) return T{};
    Result<Inner> inner = get<Inner>(col);
    if (!inner) return std::move(inner).take_error();
    return T{std::move(inner).value()};
  } else if constexpr (std::is_same_v<T, bool>) {
    Result<std::int64_t> v = get_int64(col);
    if (!v) return std::move(v).take_error();
    return *v != 0;
  } else if constexpr (std::is_integral_v<T>) {
    Result<std::int64_t> v = get_int64(col);
    if (!v) return std::move(v).take_error();
    std::int64_t raw = *v;
    if constexpr (std::is_signed_v<T>) {
      if (raw < std::numeric_limits<T>::min() || raw > std::numeric_limits<T>::max())
        return range_error(col, raw);
    } else {
      if (raw < 0 || static_cast<std::uint64_t>(raw) > std::numeric_limits<T>::max())
        return range_error(col, raw);
    }
    return static_cast<T>(raw);
  } else if constexpr (std::is_same_v<T, double>) {
    return get_double(col);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return get_text(col);
  } else if constexpr (std::is_same_v<T, std::string>) {
    Result<std::string_view> v = get_text(col);
    if (!v) return std::move(v).take_error();
    return std::string(*v);
  } else {
    static_assert(detail::kDependentFalse<T>, "no SQLite column conversion for this type");
  }
}

template <typename... Args>
Result<int> Connection::execute(std::string_view sql, const Args&... args) {
  Result<Statement> stmt = prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  return stmt->execute(args...);
}

template <typename... Args>
Result<int> Connection::execute_cached(std::string_view sql, const Args&... args) {
  Result<Statement> stmt = prepare_cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  return stmt->execute(args...);
}

template <typename T, typename... Args>
Result<std::optional<T>> Connection::query_optional_value(std::string_view sql, const Args&... args) {
  Result<Statement> stmt = prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(args...); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<T>{};
  Result<T> value = stmt->template get<T>(0);
  if (!value) return std::move(value).take_error();
  return std::optional<T>{std::move(value).value()};
}

template <typename T, typename... Args>
Result<T> Connection::query_value(std::string_view sql, const Args&... args) {
  Result<std::optional<T>> value = query_optional_value<T>(sql, args...);
  if (!value) return std::move(value).take_error();
  if (!value->has_value()) return make_error(std::string(kNoRowsMessage));
  return std::move(**value);
}

}  // namespace lorvane::catalog
