// open_archive_listing, the target items of its pending entries, and the four open and close commands.
#include "analysis/archive_opening.h"

#include <sys/stat.h>

#include "archive/entry_listing.h"
#include "archive/record_upkeep.h"
#include "archive/zip_path.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "gallery/item_resolution.h"

namespace lorvane::analysis {
namespace {

using commands::CommandContext;
using commands::Reply;

constexpr std::string_view kArchiveMissing = "Archive file does not exist";
constexpr std::string_view kUnsupportedArchive = "Unsupported archive format";

bool metadata_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Reply open_archive_by_id(CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("archiveId");
  if (!id) return Reply::error(id.error());
  Result<std::string> path = gallery::resolve_item_path(context.state(), *id);
  if (!path) return Reply::error(path.error());
  Result<std::vector<MediaItem>> items = open_archive_listing(context.state(), *path);
  if (!items) return Reply::error(items.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("path", *path);
  w.key("items");
  w.raw(media_items_json(*items));
  w.end_object();
  return Reply::json(std::move(out));
}

Reply open_archive_session(CommandContext& context) {
  Result<std::string> path = context.args().required<std::string>("archivePath");
  if (!path) return Reply::error(path.error());
  Result<std::vector<MediaItem>> items = open_archive_listing(context.state(), *path);
  if (!items) return Reply::error(items.error());
  return Reply::json(media_items_json(*items));
}

// The close commands never fail: an argument that is not a text closes nothing.
Reply close_archive_by_id(CommandContext& context) {
  Result<std::optional<std::string>> id = context.args().optional<std::string>("archiveId");
  if (id && context.state().worker) release_priority_session_by_id(*context.state().worker, *id);
  return Reply::null();
}

Reply close_archive_session(CommandContext& context) {
  Result<std::optional<std::string>> path = context.args().optional<std::string>("archivePath");
  if (path && context.state().worker) context.state().worker->clear_scan_target(*path);
  return Reply::null();
}

}  // namespace

Result<std::vector<MediaItem>> open_archive_listing(commands::AppState& state, const std::string& path) {
  if (!metadata_readable(path)) return make_error(std::string(kArchiveMissing));
  if (!archive::is_zip_path(path)) return make_error(std::string(kUnsupportedArchive));
  if (!state.db) return make_error("Database not initialized");
  Result<archive::ArchiveIdentity> identity = archive::register_archive(*state.db, path);
  if (!identity) return std::move(identity).take_error();
  if (Status restored = archive::restore_archive_analysis(*state.db, path, *identity); !restored)
    return std::move(restored).take_error();
  Result<std::vector<MediaItem>> items = archive::list_archive_items(path);
  if (!items) return items;
  std::vector<TargetItem> pending = pending_entry_requests(*items, *identity);
  if (!pending.empty() && state.worker) state.worker->set_scan_target(path, std::move(pending));
  return items;
}

std::vector<TargetItem> pending_entry_requests(const std::vector<MediaItem>& items,
                                               const archive::ArchiveIdentity& identity) {
  std::vector<TargetItem> pending;
  for (const MediaItem& item : items) {
    if (item.has_metadata >= 2 || item.metadata || !item.archive_path || !item.archive_entry) continue;
    ArchiveEntry entry;
    entry.id = item.id;
    entry.archive_path = *item.archive_path;
    entry.entry_name = *item.archive_entry;
    entry.file_name = item.file_name;
    entry.identity = identity;
    entry.created_at = item.created_at;
    entry.file_size = item.file_size;
    pending.emplace_back(std::move(entry));
  }
  return pending;
}

void release_priority_session_by_id(MetadataWorker& worker, const std::optional<std::string>& archive_id) {
  auto target = worker.scan_target().lock();
  if (!*target || !(*target)->has_archive_entries) return;
  if (!archive_id || item_id_for_path((*target)->folder_path) == *archive_id) target->reset();
}

void register_archive_opening_commands(commands::CommandTable& table) {
  table.set_body("open_archive_by_id", open_archive_by_id);
  table.set_body("open_archive_session", open_archive_session);
  table.set_body("close_archive_by_id", close_archive_by_id);
  table.set_body("close_archive_session", close_archive_session);
}

}  // namespace lorvane::analysis
