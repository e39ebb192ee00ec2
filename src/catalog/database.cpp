// The SQLite wrapper, the statement cache, transactions, and the open, bulk-mode and checkpoint operations
// of the catalog Database.
#include "catalog/database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "catalog/archive_tables.h"
#include "catalog/migrations.h"
#include "catalog/schema.h"
#include "common/failure_log.h"
#include "common/text.h"

namespace lorvane::catalog {

namespace {

// Names the storage types for error messages; the return after the switch covers a value outside
// the enumerators.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  return "Null";
}

// Lets prepare_single accept the usual tail of a statement, such as ";\n", without asking SQLite
// to parse it.
bool only_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';';
  });
}

// Call it before the next SQLite call on the handle, such as a finalize or close, since that may
// replace the message. Without a handle only the general text of the code is left.
Error sqlite_error(sqlite3* db, int rc) {
  if (db != nullptr) return make_error(sqlite3_errmsg(db));
  return make_error(sqlite3_errstr(rc));
}

}  // namespace

// Compares the whole message, so wrapping or extending the text of a no-rows error makes this test
// fail.
bool is_no_rows(const std::string& message) {
  return message == kNoRowsMessage;
}

// ---- Statement -------------------------------------------------------------------------------------

Statement::Statement(sqlite3_stmt* stmt, StatementCache& cache, bool cached, std::string sql)
    : stmt_(stmt), cache_(&cache), cached_(cached), sql_(std::move(sql)) {
  // Counts this statement as out until release() settles it; Connection::before_unlock relies on
  // that count.
  cache.lend();
}

Statement::~Statement() {
  release();
}

// The source is left with a null stmt_, which makes its release() do nothing. The lent count stays
// as it is, because one statement is still out.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      cached_(other.cached_),
      sql_(std::move(other.sql_)) {}

// The statement held so far is released first, or it would leak and stay counted as out. The
// self-assignment test keeps that release from destroying the very statement being assigned.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    cached_ = other.cached_;
    sql_ = std::move(other.sql_);
  }
  return *this;
}

// Returns a cached statement to the cache with its SQL text, or finalizes an uncached one. The
// reset ends a query that was not read to its end, and clearing the bindings keeps old values from
// reaching the next user. Calling it twice does no harm, as stmt_ is null after the first time.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  cache_->settle();
  stmt_ = nullptr;
  cache_ = nullptr;
}

Error Statement::error_of(int rc) const {
  return sqlite_error(sqlite3_db_handle(stmt_), rc);
}

// Reports the type actually stored, not the declared one: a NULL mime read as text in the
// thumbnail query gives "invalid column type Null at index 1 (mime), expected Text".
Error Statement::type_error(int col, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return make_error("invalid column type " + std::string(type_name(column_type(col))) + " at index " +
                    std::to_string(col) + " (" + (name ? name : "?") + "), expected " +
                    std::string(expected));
}

Error Statement::range_error(int col, std::int64_t value) const {
  return make_error("integer " + std::to_string(value) + " out of range at index " + std::to_string(col));
}

// SQLite treats an unbound parameter as NULL, so a forgotten argument would otherwise pass
// silently. The count is that of the SQL text: the thumbnail insert with ?1 to ?5 needs 5.
Status Statement::check_parameter_count(int given) const {
  int needed = parameter_count();
  if (given == needed) return {};
  return make_error("wrong number of parameters: got " + std::to_string(given) + ", needed " +
                    std::to_string(needed));
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

Status Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return error_of(rc);
  return {};
}

// Values above 9223372036854775807 are refused instead of turning negative. Code that wants the
// same bits kept casts to a signed integer first, as the thumbnail store does.
Status Statement::bind_uint64(int index, std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return make_error("integer " + std::to_string(value) + " out of range for parameter " +
                      std::to_string(index));
  }
  return bind_int64(index, static_cast<std::int64_t>(value));
}

Status Statement::bind_double(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return error_of(rc);
  return {};
}

Status Statement::bind_text(int index, std::string_view text) {
  // SQLite binds NULL for a null data pointer, and an empty string_view may carry one: an empty text
  // must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before the statement runs.
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return error_of(rc);
  return {};
}

Status Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length blob is still a blob, not NULL: SQLite needs a non-null pointer for that.
  static const char kEmpty = 0;
  int rc = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                               SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return error_of(rc);
  return {};
}

Status Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return error_of(rc);
  return {};
}

// True means a row is ready to be read, false that the statement has finished. Other codes are
// errors, among them a database still locked when the busy timeout has run out.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(rc);
}

// Drops the bindings as well, so each parameter must be bound again before the next step. The code
// from sqlite3_reset is ignored because it repeats a failure that step() has already reported.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

namespace {

ColumnType column_type_of(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

}  // namespace

ColumnType Statement::column_type(int col) const {
  return column_type_of(sqlite3_column_type(stmt_, col));
}

ColumnType ColumnValue::type() const {
  return column_type_of(sqlite3_value_type(value_));
}

// The text is fetched before its length, since fetching may convert the value and change the byte
// count. A NULL gives an empty view.
std::string_view ColumnValue::text() const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value_));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_value_bytes(value_))};
}

// The type is read before any conversion, so numbers and NULL give an empty view instead of
// converted text. The view points into SQLite's memory and ends with the next step, reset or
// release of the statement; copy what must live longer.
std::string_view Statement::column_bytes(int col) const {
  ColumnType type = column_type(col);
  if (type == ColumnType::Text) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
  }
  if (type == ColumnType::Blob) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    int size = sqlite3_column_bytes(stmt_, col);
    if (data == nullptr || size <= 0) return {};
    return {data, static_cast<std::size_t>(size)};
  }
  return {};
}

// Strict on purpose of type: a stored text '12' is an error here, where SQLite alone would convert
// it to 12, and NULL does not become 0.
Result<std::int64_t> Statement::get_int64(int col) const {
  if (column_type(col) != ColumnType::Integer) return type_error(col, "Integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

// Integers are accepted too, because SQLite keeps each value's own type and a whole number may be
// stored as an integer.
Result<double> Statement::get_double(int col) const {
  ColumnType type = column_type(col);
  if (type != ColumnType::Integer && type != ColumnType::Real) return type_error(col, "Real");
  return sqlite3_column_double(stmt_, col);
}

// SQLite does not check that stored text is valid UTF-8, so it is checked here before callers rely
// on it. The result is a view with the same short life as that of column_bytes.
Result<std::string_view> Statement::get_text(int col) const {
  if (column_type(col) != ColumnType::Text) return type_error(col, "Text");
  std::string_view bytes = column_bytes(col);
  if (!text::is_valid_utf8(bytes)) {
    return make_error("invalid UTF-8 text at index " + std::to_string(col));
  }
  return bytes;
}

// ---- StatementCache --------------------------------------------------------------------------------

sqlite3_stmt* StatementCache::take(std::string_view sql, std::string& sql_out) {
  // Searches from the most recently returned entry backwards. A hit leaves the cache, so two
  // Statements never share one sqlite3_stmt; a miss returns null and leaves sql_out untouched.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->sql == sql) {
      sqlite3_stmt* stmt = it->stmt;
      sql_out = std::move(it->sql);
      // A reverse iterator's base() lies one element after the one it refers to. For the last of
      // three entries, it.base() is the end and std::next(it).base() is index 2, the entry itself.
      entries_.erase(std::next(it).base());
      return stmt;
    }
  }
  return nullptr;
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
  // A second statement of the same text (taken while the first was out) replaces the older one.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->sql == sql) {
      sqlite3_finalize(it->stmt);
      entries_.erase(it);
      break;
    }
  }
  if (entries_.size() >= kCapacity) {
    // Entries are appended when given back and removed when taken, so the front one has been
    // unused the longest and is the one to drop.
    sqlite3_finalize(entries_.front().stmt);
    entries_.erase(entries_.begin());
  }
  entries_.push_back({std::move(sql), stmt});
}

// Finalizes what lies in the cache; statements still out are not in entries_ and are left to their
// owners.
void StatementCache::clear() {
  for (Entry& entry : entries_) sqlite3_finalize(entry.stmt);
  entries_.clear();
}

// ---- Connection ------------------------------------------------------------------------------------

namespace {

Result<sqlite3*> open_handle(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own lock on the connection, so callers must not use
  // one handle from two threads at once. SQLITE_OPEN_URI lets a path starting with "file:" be read
  // as a URI.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. It carries the message, so the
    // error is taken first and the handle closed after.
    Error error = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return error;
  }
  // A lock held by another connection is waited for up to 5 seconds before a call fails as busy.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

Result<Connection> Connection::open(const std::string& path) {
  Result<sqlite3*> db = open_handle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return std::move(db).take_error();
  return Connection(*db);
}

// Opened without the create flag, so a missing file is an error and no empty one is made.
Result<Connection> Connection::open_reader(const std::string& path) {
  Result<sqlite3*> db = open_handle(path, SQLITE_OPEN_READONLY);
  if (!db) return std::move(db).take_error();
  return Connection(*db);
}

Connection::~Connection() {
  close();
}

// Statements keep a pointer to the cache object. The cache is held through a pointer that moves
// along, so its address stays valid when the Connection moves.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// The cached statements are finalized first, because SQLite keeps a closed handle alive while
// statements on it remain. Both members are tested, so closing a moved-from or already closed
// connection does nothing.
void Connection::close() {
  if (cache_) cache_->clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::before_unlock() const {
  // Statements and transactions both count as out. Declare them after the lock guard, so that they
  // are destroyed before it and the count is back at zero here.
  if (lent_count() == 0) return;
  // Straight to stderr and no unwinding: whatever is still out would run its clean-up on the connection
  // the next holder already uses.
  std::fprintf(stderr, "%.*s (%zu still out)\n", static_cast<int>(kOutlivedLockMessage.size()),
               kOutlivedLockMessage.data(), lent_count());
  std::fflush(stderr);
  std::abort();
}

Error Connection::last_error() const {
  return make_error(sqlite3_errmsg(db_));
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

// Counts the rows changed directly by the latest insert, update or delete, without those removed
// through a cascading foreign key.
int Connection::changes() const {
  return sqlite3_changes(db_);
}

std::int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}

// SQLite turns autocommit off from BEGIN until the commit or rollback, including a rollback it
// makes by itself after an error.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

// Prepares and runs one statement at a time, moving on to where SQLite stopped parsing. The first
// error ends the batch. Outside a transaction, the statements before it are already committed, so
// a batch that must be all or nothing needs a surrounding Transaction.
Status Connection::execute_batch(std::string_view sql) {
  const char* rest = sql.data();
  const char* end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &stmt, &tail);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
    rest = tail;
    if (stmt == nullptr) continue;  // white space or a comment
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      Error error = sqlite_error(db_, rc);
      sqlite3_finalize(stmt);
      return error;
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

// Accepts exactly one statement. "SELECT 1; -- note" passes, since the second prepare finds
// nothing to run, while "SELECT 1; SELECT 2" is refused instead of silently losing its second
// half.
Result<sqlite3_stmt*> Connection::prepare_single(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  if (stmt == nullptr) return make_error("SQL text holds no statement");
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!only_blank(rest)) {
    // Comments may follow; a second statement may not.
    sqlite3_stmt* second = nullptr;
    rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &second, nullptr);
    if (rc != SQLITE_OK || second != nullptr) {
      // Finalizing a null pointer does nothing, so this also covers a tail that failed to parse.
      sqlite3_finalize(second);
      sqlite3_finalize(stmt);
      return make_error(std::string(kMultipleStatementsMessage));
    }
  }
  return stmt;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  Result<sqlite3_stmt*> stmt = prepare_single(sql);
  if (!stmt) return std::move(stmt).take_error();
  return Statement(*stmt, *cache_, false, {});
}

// The cache matches the exact SQL text, so a different space is a different entry. New statements
// are marked as cached too, and enter the cache when they are released.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
  std::string key;
  if (sqlite3_stmt* cached = cache_->take(sql, key)) return Statement(cached, *cache_, true, std::move(key));
  Result<sqlite3_stmt*> stmt = prepare_single(sql);
  if (!stmt) return std::move(stmt).take_error();
  return Statement(*stmt, *cache_, true, std::string(sql));
}

// ---- Transaction -----------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
  // A deferred BEGIN takes no database lock yet; the first read or write does, so a busy error can
  // still come from a later statement. BEGIN fails inside an open transaction, so these do not
  // nest.
  if (Status begun = conn.execute_batch("BEGIN DEFERRED"); !begun) return std::move(begun).take_error();
  return Transaction(conn);
}

// Counted like a lent statement, so the connection cannot be unlocked while the transaction is
// open.
Transaction::Transaction(Connection& conn) : conn_(&conn) {
  conn.cache_->lend();
}

Transaction::~Transaction() {
  rollback();
}

Status Transaction::commit() {
  if (conn_ == nullptr) return make_error("transaction already finished");
  // After a failed commit conn_ stays set: the caller may try again, and otherwise the destructor
  // rolls back.
  if (Status committed = conn_->execute_batch("COMMIT"); !committed) return committed;
  finish();
  return {};
}

// Also run by the destructor, so leaving a scope early undoes the work. After a commit conn_ is
// null and nothing happens.
void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // A failed statement may already have ended the transaction (SQLite rolls back on some errors).
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  finish();
}

void Transaction::finish() {
  conn_->cache_->settle();
  conn_ = nullptr;
}

// ---- Database --------------------------------------------------------------------------------------

Database::Database(std::filesystem::path db_path, Connection conn, DirectoryCache dir_cache,
                   std::optional<Connection> reader)
    : db_path_(std::move(db_path)), conn_(std::move(conn)), dir_cache_(std::move(dir_cache)) {
  if (reader) reader_.emplace(std::move(*reader));
}

namespace {

// Each setting on its own: one that fails does not keep the next from being tried.
void apply_settings(Connection& conn, std::initializer_list<std::string_view> pragmas) {
  for (std::string_view pragma : pragmas) (void)conn.execute_batch(pragma);
}

// Shared by the opening and the end of bulk mode, so both give the same state. A negative cache
// size is in KiB: 128000 KiB are 125 MiB.
constexpr std::string_view kNormalSynchronous = "PRAGMA synchronous = NORMAL";
constexpr std::string_view kNormalForeignKeys = "PRAGMA foreign_keys = ON";
constexpr std::string_view kNormalCacheSize = "PRAGMA cache_size = -128000";

}  // namespace

Result<std::shared_ptr<Database>> open_catalog_db(const std::filesystem::path& path) {
  Result<Connection> opened = Connection::open(path.string());
  if (!opened) return std::move(opened).take_error();
  Connection& conn = *opened;

  Result<std::uint32_t> version = read_user_version(conn);
  if (!version) return std::move(version).take_error();
  // Refused before any setting is applied, so the file stays exactly as it was.
  if (*version > kSchemaVersion) return newer_version_error(*version);

  apply_settings(conn, {"PRAGMA journal_mode = WAL", kNormalSynchronous, kNormalForeignKeys, kNormalCacheSize,
                        "PRAGMA temp_store = MEMORY", "PRAGMA mmap_size = 1073741824"});

  Result<bool> has_items = conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='items')");
  if (!has_items) return std::move(has_items).take_error();

  // Version 0 alone does not prove a new file. One that already has an items table is an existing
  // catalog and is left to the migration test below.
  if (*version == 0 && !*has_items) {
    if (Status created = install_current_schema(conn); !created) return std::move(created).take_error();
  }

  Result<bool> pending = needs_db_migration(conn);
  if (!pending) return std::move(pending).take_error();

  DirectoryCache cache = new_directory_cache();
  // With a migration pending, the indexes are not created and the directory cache starts empty.
  // The catalog still opens, so that run_db_migration can work on it.
  if (!*pending) {
    // A catalog written before these indexes existed still works without them, only slower.
    if (Status indexed = ensure_case_folded_indexes(conn); !indexed)
      report_failure("catalog", "Case-folded lookup indexes not created: " + indexed.error());
    // Best effort: a catalog whose directories cannot be read still opens; writers fall back to SQL.
    if (Result<Statement> stmt = conn.prepare(kSelectDirectoriesSql)) {
      for (;;) {
        Result<bool> row = stmt->step();
        // The end of the rows and a read error both stop the loop; the directories cached so far
        // are kept.
        if (!row || !*row) break;
        if (Result<DirectoryRow> dir = directory_row(*stmt)) cache_directory(cache, dir->path, dir->id);
      }
    }
  }
  // Without a reader the catalog still works, every read then waiting for the writer.
  std::optional<Connection> reader;
  // Opened last, when the file and its schema are in place, because a read-only connection can
  // create neither.
  if (Result<Connection> opened_reader = Connection::open_reader(path.string())) {
    // No memory map: the page's reads walk whole indexes and tables of large catalogs, and a map would
    // keep every page they touched (and the kernel's neighbours of each) in the program. Through the
    // page cache of the connection they are bounded by its size instead, at no loss of speed.
    const std::string cache_size = "PRAGMA cache_size = -" + std::to_string(kReaderPageCacheKiB);
    apply_settings(*opened_reader, {cache_size, "PRAGMA temp_store = MEMORY", "PRAGMA mmap_size = 0"});
    reader.emplace(std::move(opened_reader).value());
  }
  return std::make_shared<Database>(path, std::move(conn), std::move(cache), std::move(reader));
}

Result<std::shared_ptr<Database>> init_database(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  // Errors are ignored here because a directory that could not be made shows up as the failure to
  // open the file in it.
  if (!std::filesystem::exists(data_dir, ignored)) std::filesystem::create_directories(data_dir, ignored);
  return open_catalog_db(data_dir / "lorvane.db");
}

std::shared_ptr<Database> init_database_or_exit(const std::filesystem::path& data_dir) {
  Result<std::shared_ptr<Database>> db = init_database(data_dir);
  if (!db) {
    report_failure("database", "Failed to initialize database: " + db.error());
    // _Exit need not flush open streams, so the message is flushed first.
    std::fflush(stderr);
    // Like every fatal start-up error: no static destructors while pool threads may be running.
    std::_Exit(101);
  }
  return std::move(db).value();
}

// The switches only tune the connection: on a poisoned one they skip their settings and leave the report
// to the writes that follow, which answer the poisoned-lock error themselves.
void enter_bulk_mode(Database& db) {
  auto conn = db.conn().lock_live();
  if (!conn) return;
  // Trades protection for speed: a power loss during bulk mode can damage the file, and neither
  // foreign-key checks nor cascading deletes run. SQLite ignores the foreign_keys setting inside a
  // transaction, so switch before beginning one and call end_bulk_mode after it has ended. The
  // cache grows to 262144 KiB, which is 256 MiB.
  apply_settings(**conn,
                 {"PRAGMA synchronous = OFF", "PRAGMA foreign_keys = OFF", "PRAGMA cache_size = -262144"});
}

Status apply_connection_pragmas(Database& db) {
  auto conn = db.conn().lock_live();
  if (!conn) return {};
  apply_settings(**conn, {kNormalSynchronous, kNormalForeignKeys, kNormalCacheSize});
  return {};
}

void end_bulk_mode(Database& db) {
  (void)apply_connection_pragmas(db);
}

Status checkpoint_wal(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  // TRUNCATE copies the write-ahead log into the database file and cuts the log to zero length.
  // Other connections can prevent that; the outcome is not looked at, so success here does not
  // mean the log is empty, and the one error returned is that of the lock.
  if (Result<Statement> stmt = conn->prepare("PRAGMA wal_checkpoint(TRUNCATE);")) (void)stmt->step();
  return {};
}

}  // namespace lorvane::catalog
