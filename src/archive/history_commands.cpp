// The reading history commands over the catalog's history store. Reading a key first registers its
// archive, so that an archive moved since it was last read takes its history along.
#include "archive/history_commands.h"

#include <sys/stat.h>

#include "archive/identity_store.h"
#include "archive/record_upkeep.h"
#include "archive/sessions.h"
#include "archive/zip_path.h"
#include "catalog/reading_history.h"
#include "commands/command_context.h"
#include "common/json.h"

namespace lorvane::archive {
namespace {

using commands::CommandContext;
using commands::Reply;

// Answers the page's requests to read, save and delete reading history, with the catalog database
// as the shared state. Each command checks its arguments first, then takes the database from the
// application state and replies with an error when there is none. The two reads run on the
// blocking pool because they look at archive files before querying; the saves and deletes call the
// catalog directly. Both deletes also drop cached archive state before they remove rows.
constexpr std::string_view kUnsupportedOffsetVersion = "Unsupported comic spread offset version";

// One reply for each command here, so that the page sees the same text whichever command finds no
// database.
Reply catalog_missing() {
  return Reply::error("Database not initialized");
}

// The archive part of a history key names a ZIP file that exists; folders and list keys do not.
bool names_existing_zip_file(const std::string& archive_part) {
  struct stat st {};
  // The cheap name test runs first, so list keys without a ZIP name cost no file system call. stat
  // follows links, so a link to a regular file counts as existing.
  return is_zip_path(archive_part) && ::stat(archive_part.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The database pointer is moved into the closure as a shared_ptr, which keeps the database alive
// until the pool has finished with it.
Reply get_reading_history(CommandContext& context) {
  Result<std::string> key = context.args().required<std::string>("archivePath");
  if (!key) return Reply::error(key.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // Registration reads the archive; that belongs on the blocking pool.
  return context.run_blocking([db = std::move(db), key = std::move(key).value()] {
    // "/a/b.zip|x" gives "/a/b.zip". Without a "|", find returns npos and substr keeps the whole
    // key.
    const std::string archive_part = key.substr(0, key.find('|'));
    if (names_existing_zip_file(archive_part)) {
      // Registration must come before the lookup, since it may move an older record to this path.
      // Its failure ends the command, so history is not served for an archive that could not be
      // registered. A key whose file is gone skips this step and still gets its stored row.
      if (Result<ArchiveIdentity> registered = register_archive(*db, archive_part); !registered)
        return Reply::error(registered.error());
    }
    // The lookup takes the full key, including what follows "|", not just the archive part.
    Result<std::optional<ReadingHistory>> history = catalog::load_reading_history(*db, key);
    if (!history) return Reply::error(history.error());
    // A key without a row is not an error: the page gets null.
    return *history ? Reply::json(json::to_text(**history)) : Reply::null();
  });
}

Reply get_all_reading_history(CommandContext& context) {
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // Reconciling looks at every recorded archive's file.
  return context.run_blocking([db = std::move(db)] {
    // Runs before the listing so that the rows are read from records already reconciled; when it
    // fails, no list is sent.
    if (Status reconciled = reconcile_archive_records(*db); !reconciled)
      return Reply::error(reconciled.error());
    Result<std::vector<ReadingHistory>> rows = catalog::list_reading_history(*db);
    if (!rows) return Reply::error(rows.error());
    return Reply::json(json::to_text(*rows));
  });
}

Reply save_reading_history(CommandContext& context) {
  Result<ReadingHistory> history = context.args().required<ReadingHistory>("history");
  if (!history) return Reply::error(history.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  return Reply::from(catalog::upsert_reading_history(*db, *history));
}

// The four view settings are optional. A setting that is left out passes as an empty optional,
// while one that cannot be read ends the command before anything is written.
Reply save_archive_view_state(CommandContext& context) {
  const commands::CommandArgs& args = context.args();
  Result<std::string> key = args.required<std::string>("archivePath");
  if (!key) return Reply::error(key.error());
  Result<std::optional<std::string>> subfolder = args.optional<std::string>("lastSubfolder");
  if (!subfolder) return Reply::error(subfolder.error());
  Result<std::optional<std::string>> sort_by = args.optional<std::string>("sortBy");
  if (!sort_by) return Reply::error(sort_by.error());
  Result<std::optional<std::vector<std::string>>> extensions =
      args.optional<std::vector<std::string>>("filterExtensions");
  if (!extensions) return Reply::error(extensions.error());
  Result<std::optional<std::uint32_t>> max_dimension = args.optional<std::uint32_t>("maxDimension");
  if (!max_dimension) return Reply::error(max_dimension.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  return Reply::from(
      catalog::upsert_archive_view_state(*db, *key, *subfolder, *sort_by, *extensions, *max_dimension));
}

Reply save_comic_page_offsets(CommandContext& context) {
  Result<std::string> key = context.args().required<std::string>("historyKey");
  if (!key) return Reply::error(key.error());
  Result<ComicSpreadOffset> offset = context.args().required<ComicSpreadOffset>("spreadOffset");
  if (!offset) return Reply::error(offset.error());
  // Checked before the database is touched: an offset with version 1 goes on, while 0 or 2 is
  // refused and nothing is stored.
  if (offset->version != 1) return Reply::error(std::string(kUnsupportedOffsetVersion));
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  return Reply::from(catalog::save_spread_offset(*db, *key, *offset));
}

Reply delete_reading_history(CommandContext& context) {
  Result<std::string> key = context.args().required<std::string>("archivePath");
  if (!key) return Reply::error(key.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // Comes after the database check, so a request that cannot delete anything leaves the cache as
  // it was.
  invalidate_archive_cache(*key);
  return Reply::from(catalog::delete_reading_history_rows(*db, *key));
}

Reply clear_all_reading_history(CommandContext& context) {
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // nullopt takes the place of a key here, because the request is not about one archive.
  invalidate_archive_cache(std::nullopt);
  return Reply::from(catalog::delete_all_reading_history(*db));
}

}  // namespace

void register_history_commands(commands::CommandTable& table) {
  table.set_body("get_reading_history", get_reading_history);
  table.set_body("get_all_reading_history", get_all_reading_history);
  table.set_body("save_reading_history", save_reading_history);
  table.set_body("save_archive_view_state", save_archive_view_state);
  table.set_body("save_comic_page_offsets", save_comic_page_offsets);
  table.set_body("delete_reading_history", delete_reading_history);
  table.set_body("clear_all_reading_history", clear_all_reading_history);
}

}  // namespace lorvane::archive
