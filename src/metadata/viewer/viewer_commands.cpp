// Bodies of get_viewer_metadata and get_item_metadata. Parsing reads files, so the work goes to the
// blocking pool and never holds up the command runtime.
#include "metadata/viewer/viewer_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "commands/command_context.h"
#include "metadata/viewer/viewer_metadata.h"

namespace lorvane::metadata {
namespace {

// Connects two named commands to the functions that look up metadata. Each body reads its
// arguments and checks the database on the calling thread, then hands the lookup to run_blocking
// and turns the result into a JSON or error reply. Failures found before the hand-over are
// answered at once, so no blocking job is started for them.
commands::Reply catalog_missing() {
  return commands::Reply::error("Database not initialized");
}

commands::Reply get_viewer_metadata_command(commands::CommandContext& context) {
  Result<std::vector<ViewerRequest>> requests =
      context.args().required<std::vector<ViewerRequest>>("requests");
  if (!requests) return commands::Reply::error(requests.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // The limit is checked before the call leaves the runtime: nothing is read for an oversized batch.
  if (requests->size() > kMaxViewerBatch) return commands::Reply::error(std::string(kBatchTooLarge));
  // The job owns all it needs: the shared pointer keeps the database alive until it ends, and the
  // requests and the archive function are held by value, since nothing here may refer to this
  // function's locals.
  return context.run_blocking(
      [db, requests = std::move(requests).value(),
       archive_entry = ArchiveEntryMetadataFn(context.state().read_archive_entry_metadata)] {
        Result<std::vector<ViewerMetadataResult>> results = get_viewer_metadata(*db, requests, archive_entry);
        // Only a failure of the whole batch comes out here; a single item's failure travels inside
        // its own result.
        if (!results) return commands::Reply::error(results.error());
        return commands::Reply::json(viewer_metadata_json(*results));
      });
}

commands::Reply get_item_metadata_command(commands::CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("id");
  if (!id) return commands::Reply::error(id.error());
  // Two layers: a failed result ends the command, while an empty optional just leaves
  // read_item_metadata without a fallback path.
  Result<std::optional<std::string>> path = context.args().optional<std::string>("path");
  if (!path) return commands::Reply::error(path.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  return context.run_blocking([db, id = std::move(id).value(), path = std::move(path).value()] {
    Result<std::optional<AiMetadata>> metadata = read_item_metadata(*db, id, path);
    if (!metadata) return commands::Reply::error(metadata.error());
    // An item without metadata is a successful answer too, so the empty optional goes to the JSON
    // function.
    return commands::Reply::json(ai_metadata_json(*metadata));
  });
}

}  // namespace

void register_metadata_commands(commands::CommandTable& table) {
  table.set_body("get_viewer_metadata", get_viewer_metadata_command);
  table.set_body("get_item_metadata", get_item_metadata_command);
}

}  // namespace lorvane::metadata
