// open_archive_listing, the target items of its pending entries, and the four open and close commands.
#include "analysis/archive_opening.h"

#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include "archive/record_upkeep.h"
#include "archive/zip_names.h"
#include "archive/zip_path.h"
#include "commands/command_context.h"
#include "common/heap.h"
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

// The answer of an opening: `head` writes what comes before the entries (nothing for a bare array), then
// the entries follow as they are written, into room reserved once. The listing is freed before the
// answer leaves, and with it what the opening allocated on the way: the listing's copy of the results and
// the restore's decoded ones, each about the answer's size, since the answer is their JSON. That goes back
// to the system once the answer is on its way, when it is much.
template <typename Head, typename Tail>
Reply opening_answer(Result<archive::ArchiveListing> listing, Head&& head, Tail&& tail) {
  if (!listing) return Reply::error(listing.error());
  std::string out;
  out.reserve(archive::listing_json_estimate(*listing) + 256);
  json::Writer w(out);
  head(w);
  write_value(w, *listing);
  tail(w);
  listing = archive::ArchiveListing();
  release_free_heap_later(out.size());
  return Reply::json(std::move(out));
}

Reply open_archive_by_id(CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("archiveId");
  if (!id) return Reply::error(id.error());
  Result<std::string> path = gallery::resolve_item_path(context.state(), *id);
  if (!path) return Reply::error(path.error());
  return opening_answer(
      open_archive_listing(context.state(), *path),
      [&](json::Writer& w) {
        w.begin_object();
        w.member("path", *path);
        w.key("items");
      },
      [](json::Writer& w) { w.end_object(); });
}

Reply open_archive_session(CommandContext& context) {
  Result<std::string> path = context.args().required<std::string>("archivePath");
  if (!path) return Reply::error(path.error());
  const auto nothing = [](json::Writer&) {};
  return opening_answer(open_archive_listing(context.state(), *path), nothing, nothing);
}

// The heap a target's items hold: the items themselves and the texts they do not share.
std::uint64_t target_bytes(const ScanTarget& target) {
  std::uint64_t bytes = 0;
  for (const TargetItem& item : target.items) {
    bytes += sizeof(TargetItem);
    if (const auto* entry = std::get_if<ArchiveEntry>(&item)) {
      bytes += entry->id.capacity() + entry->entry_name.capacity() + entry->file_name.capacity();
    } else if (const auto* file = std::get_if<PlainFile>(&item)) {
      bytes += file->id.capacity() + file->path.capacity() + file->file_name.capacity();
    }
  }
  return bytes;
}

// The close commands never fail: an argument that is not a text closes nothing. The dropped target is
// freed before the answer, and the heap it held goes back to the system once the answer is on its way,
// when it is much.
Reply closed_target(std::optional<ScanTarget> dropped) {
  const std::uint64_t freed = dropped ? target_bytes(*dropped) : 0;
  dropped.reset();
  release_free_heap_later(freed);
  return Reply::null();
}

Reply close_archive_by_id(CommandContext& context) {
  Result<std::optional<std::string>> id = context.args().optional<std::string>("archiveId");
  if (!id || !context.state().worker) return closed_target(std::nullopt);
  return closed_target(release_priority_session_by_id(*context.state().worker, *id));
}

Reply close_archive_session(CommandContext& context) {
  Result<std::optional<std::string>> path = context.args().optional<std::string>("archivePath");
  if (!path || !context.state().worker) return closed_target(std::nullopt);
  return closed_target(context.state().worker->clear_scan_target(*path));
}

}  // namespace

Result<archive::ArchiveListing> open_archive_listing(commands::AppState& state, const std::string& path) {
  if (!metadata_readable(path)) return make_error(std::string(kArchiveMissing));
  if (!archive::is_zip_path(path)) return make_error(std::string(kUnsupportedArchive));
  if (!state.db) return make_error("Database not initialized");
  Result<archive::ArchiveIdentity> identity = archive::register_archive(*state.db, path);
  if (!identity) return std::move(identity).take_error();
  if (Status restored = archive::restore_archive_analysis(*state.db, path, *identity); !restored)
    return std::move(restored).take_error();
  Result<archive::ArchiveListing> listing = archive::list_archive_entries(path);
  if (!listing) return listing;
  std::vector<TargetItem> pending = pending_entry_requests(*listing, *identity);
  if (!pending.empty() && state.worker) state.worker->set_scan_target(path, std::move(pending));
  return listing;
}

std::vector<TargetItem> pending_entry_requests(const archive::ArchiveListing& listing,
                                               const archive::ArchiveIdentity& identity) {
  std::vector<TargetItem> pending;
  pending.reserve(static_cast<std::size_t>(std::count_if(
      listing.entries.begin(), listing.entries.end(),
      [](const archive::ListedEntry& listed) { return listed.level() < kParsedWithoutMetadata; })));
  const auto shared = std::make_shared<const TargetArchive>(TargetArchive{listing.archive_text, identity});
  for (const archive::ListedEntry& listed : listing.entries) {
    if (listed.level() >= kParsedWithoutMetadata) continue;
    ArchiveEntry entry;
    entry.id = archive_entry_id(listing.archive_text, listed.name);
    entry.archive = shared;
    entry.entry_name = listed.name;
    const std::string_view file_name = archive::entry_file_name(listed.name);
    entry.file_name = file_name.empty() ? listed.name : file_name;
    entry.created_at = listed.time;
    entry.file_size = listed.size;
    pending.emplace_back(std::move(entry));
  }
  return pending;
}

std::optional<ScanTarget> release_priority_session_by_id(MetadataWorker& worker,
                                                         const std::optional<std::string>& archive_id) {
  std::optional<ScanTarget> dropped;
  auto target = worker.scan_target().lock();
  if (!*target || !(*target)->has_archive_entries) return dropped;
  if (!archive_id || item_id_for_path((*target)->folder_path) == *archive_id) target->swap(dropped);
  return dropped;
}

void register_archive_opening_commands(commands::CommandTable& table) {
  table.set_body("open_archive_by_id", open_archive_by_id);
  table.set_body("open_archive_session", open_archive_session);
  table.set_body("close_archive_by_id", close_archive_by_id);
  table.set_body("close_archive_session", close_archive_session);
}

}  // namespace lorvane::analysis
