// The six extraction commands: the archive's path (from its id or given), then the extraction on the
// blocking pool.
#include "archive/extract_commands.h"

#include "archive/extract.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "gallery/item_resolution.h"

namespace lorvane::archive {
namespace {

// Turns page requests into archive extractions. Three command bodies are templates over this key,
// so each one serves both an archive named by item id and one named by path. A body first resolves
// the archive path and reads its other arguments on the calling side, and the first failure
// becomes the error reply. It then moves the plain strings into a closure for the blocking pool,
// which does the extraction and builds the JSON reply there.
enum class ArchiveKey { kId, kPath };

// With kPath the text of "archivePath" is handed on unchanged. With kId the item id is looked up
// through the application state, so an id that cannot be resolved fails here, before any work is
// queued.
Result<std::string> archive_path_argument(commands::CommandContext& context, ArchiveKey key) {
  if (key == ArchiveKey::kPath) return context.args().required<std::string>("archivePath");
  Result<std::string> id = context.args().required<std::string>("archiveId");
  if (!id) return id;
  return gallery::resolve_item_path(context.state(), *id);
}

// Used inside the pool closures of the two single-entry commands; the path goes out as a JSON
// string, not as bare text.
commands::Reply path_reply(const Result<std::string>& path) {
  if (!path) return commands::Reply::error(path.error());
  return commands::Reply::json(json::to_text(*path));
}

// Key is a template argument, not a parameter, so each instantiation has the plain signature that
// the command table is given.
template <ArchiveKey Key>
commands::Reply extract_entry_to_folder_command(commands::CommandContext& context) {
  Result<std::string> archive = archive_path_argument(context, Key);
  if (!archive) return commands::Reply::error(archive.error());
  Result<std::string> entry = context.args().required<std::string>("entryName");
  if (!entry) return commands::Reply::error(entry.error());
  Result<std::string> folder = context.args().required<std::string>("targetFolder");
  if (!folder) return commands::Reply::error(folder.error());
  // The closure owns its strings and does not capture the context, so the extraction uses nothing
  // from it.
  return context.run_blocking([archive = std::move(archive).value(), entry = std::move(entry).value(),
                               folder = std::move(folder).value()] {
    return path_reply(extract_entry_to_folder(archive, entry, folder));
  });
}

template <ArchiveKey Key>
commands::Reply extract_entries_to_folder_command(commands::CommandContext& context) {
  Result<std::string> archive = archive_path_argument(context, Key);
  if (!archive) return commands::Reply::error(archive.error());
  Result<std::vector<std::string>> entries = context.args().required<std::vector<std::string>>("entryNames");
  if (!entries) return commands::Reply::error(entries.error());
  Result<std::string> folder = context.args().required<std::string>("targetFolder");
  if (!folder) return commands::Reply::error(folder.error());
  return context.run_blocking([archive = std::move(archive).value(), entries = std::move(entries).value(),
                               folder = std::move(folder).value()] {
    Result<std::vector<std::string>> paths = extract_entries_to_folder(archive, entries, folder);
    // A failure replies with the error alone: when the third of five names fails, the two paths
    // already written are not reported to the caller.
    if (!paths) return commands::Reply::error(paths.error());
    return commands::Reply::json(json::to_text(*paths));
  });
}

template <ArchiveKey Key>
commands::Reply extract_entry_to_file_command(commands::CommandContext& context) {
  Result<std::string> archive = archive_path_argument(context, Key);
  if (!archive) return commands::Reply::error(archive.error());
  Result<std::string> entry = context.args().required<std::string>("entryName");
  if (!entry) return commands::Reply::error(entry.error());
  Result<std::string> destination = context.args().required<std::string>("destinationFilePath");
  if (!destination) return commands::Reply::error(destination.error());
  return context.run_blocking([archive = std::move(archive).value(), entry = std::move(entry).value(),
                               destination = std::move(destination).value()] {
    return path_reply(extract_entry_to_file(archive, entry, destination));
  });
}

}  // namespace

// The names do not follow one pattern. By id, "entry" and "entries" go to a folder and "file" goes
// to a chosen destination; by path, the suffix "_to_folder" or "_to_file" tells which body runs.
void register_extract_commands(commands::CommandTable& table) {
  table.set_body("extract_archive_entry_by_id", extract_entry_to_folder_command<ArchiveKey::kId>);
  table.set_body("extract_archive_entries_by_id", extract_entries_to_folder_command<ArchiveKey::kId>);
  table.set_body("extract_archive_file_by_id", extract_entry_to_file_command<ArchiveKey::kId>);
  table.set_body("extract_archive_entry_to_folder", extract_entry_to_folder_command<ArchiveKey::kPath>);
  table.set_body("extract_archive_entries_to_folder", extract_entries_to_folder_command<ArchiveKey::kPath>);
  table.set_body("extract_archive_entry_to_file", extract_entry_to_file_command<ArchiveKey::kPath>);
}

}  // namespace lorvane::archive
