// The entry metadata and text commands over the entry analysis and the text reader.
#include "archive/entry_metadata.h"

#include <sys/stat.h>

#include "archive/entry_analysis.h"
#include "archive/zip_path.h"
#include "catalog/database.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "gallery/item_resolution.h"
#include "gallery/text_reading.h"
#include "records/ai_metadata.h"

namespace lorvane::archive {
namespace {

using commands::CommandContext;
using commands::Reply;

// An entry analysed without finding metadata is a success: the empty optional goes to
// ai_metadata_json, and only a failed analysis becomes an error reply.
Reply metadata_reply(const Result<EntrySnapshot>& snapshot) {
  if (!snapshot) return Reply::error(snapshot.error());
  return Reply::json(ai_metadata_json(snapshot->metadata));
}

// The parse and store of a first request read the archive: they run on the blocking pool.
Reply get_archive_metadata_by_id(CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("archiveId");
  if (!id) return Reply::error(id.error());
  Result<std::string> entry = context.args().required<std::string>("entryName");
  if (!entry) return Reply::error(entry.error());
  // The job owns both strings, moved out of results that end with this frame, but holds the state
  // by reference, so the state must outlive the job.
  return context.run_blocking(
      [&state = context.state(), id = std::move(id).value(), entry = std::move(entry).value()] {
        // The id is resolved inside the job, so an id that resolves to nothing fails there and
        // comes back through metadata_reply.
        return metadata_reply(read_archive_entry_metadata(state, id, entry));
      });
}

// Takes the path as the caller sends it, with no id to resolve; archive_entry_metadata_by_path
// makes the checks on it.
Reply get_archive_item_metadata(CommandContext& context) {
  Result<std::string> path = context.args().required<std::string>("archivePath");
  if (!path) return Reply::error(path.error());
  Result<std::string> entry = context.args().required<std::string>("entryName");
  if (!entry) return Reply::error(entry.error());
  return context.run_blocking(
      [&state = context.state(), path = std::move(path).value(), entry = std::move(entry).value()] {
        return metadata_reply(archive_entry_metadata_by_path(state, path, entry));
      });
}

// Unlike the metadata command above, this one resolves the id before starting the job, so a failed
// resolution is answered without occupying the blocking pool.
Reply read_archive_text_by_id(CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("archiveId");
  if (!id) return Reply::error(id.error());
  Result<std::string> entry = context.args().required<std::string>("entryName");
  if (!entry) return Reply::error(entry.error());
  Result<std::string> path = gallery::resolve_item_path(context.state(), *id);
  if (!path) return Reply::error(path.error());
  // The closure carries its own request and reader object instead of a reference to the state.
  return context.run_blocking(
      [request = gallery::TextReadRequest{"", std::move(path).value(), std::move(entry).value()},
       read_entry = gallery::ArchiveEntryReader(context.state().read_archive_entry_by_name)] {
        Result<std::string> text = gallery::read_text_job(request, read_entry);
        if (!text) return Reply::error(text.error());
        // The text is sent as a JSON value, not as raw bytes.
        return Reply::json(json::to_text(*text));
      });
}

}  // namespace

Result<EntrySnapshot> read_archive_entry_metadata(const commands::AppState& state,
                                                  const std::string& archive_id,
                                                  const std::string& entry_name) {
  Result<std::string> path = gallery::resolve_item_path(state, archive_id);
  if (!path) return std::move(path).take_error();
  return archive_entry_metadata_by_path(state, *path, entry_name);
}

Result<EntrySnapshot> archive_entry_metadata_by_path(const commands::AppState& state,
                                                     const std::string& archive_path,
                                                     const std::string& entry_name) {
  struct stat st {};
  // Existence is tested before the format, so a missing file with an unsupported name reports
  // "Archive file does not exist". Any stat failure gives that same text, an unreadable parent
  // folder included.
  if (::stat(archive_path.c_str(), &st) != 0) return make_error("Archive file does not exist");
  if (!is_zip_path(archive_path)) return make_error("Unsupported archive format");
  // Must stay ahead of the call below, which dereferences the pointer.
  if (!state.db) return make_error("Database not initialized");
  // Passing no identity makes the analysis look for a stored result first. With an identity the
  // entry would count as pending and be parsed again on every request.
  return analyze_archive_entry(*state.db, archive_path, entry_name, std::nullopt);
}

void register_entry_metadata_commands(commands::CommandTable& table) {
  table.set_body("get_archive_metadata_by_id", get_archive_metadata_by_id);
  table.set_body("get_archive_item_metadata", get_archive_item_metadata);
  table.set_body("read_archive_text_by_id", read_archive_text_by_id);
}

}  // namespace lorvane::archive
