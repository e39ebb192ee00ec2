// Bodies of get_viewer_metadata and get_item_metadata. Parsing reads files, so the work goes to the
// blocking pool and never holds up the command runtime.
#include "metadata/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "metadata/viewer_metadata.h"
#include "shell/command_context.h"

namespace lorvane::metadata {
namespace {

shell::Reply catalog_missing() {
  return shell::Reply::error("Database not initialized");
}

shell::Reply get_viewer_metadata_command(shell::CommandContext& context) {
  Result<std::vector<ViewerRequest>> requests =
      context.args().required<std::vector<ViewerRequest>>("requests");
  if (!requests) return shell::Reply::error(requests.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // The limit is checked before the call leaves the runtime: nothing is read for an oversized batch.
  if (requests->size() > kMaxViewerBatch) return shell::Reply::error(std::string(kBatchTooLarge));
  return context.run_blocking([db, requests = std::move(requests).value()] {
    Result<std::vector<ViewerMetadataResult>> results = get_viewer_metadata(*db, requests);
    if (!results) return shell::Reply::error(results.error());
    return shell::Reply::json(viewer_metadata_json(*results));
  });
}

shell::Reply get_item_metadata_command(shell::CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("id");
  if (!id) return shell::Reply::error(id.error());
  Result<std::optional<std::string>> path = context.args().optional<std::string>("path");
  if (!path) return shell::Reply::error(path.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  return context.run_blocking([db, id = std::move(id).value(), path = std::move(path).value()] {
    Result<std::optional<AiMetadata>> metadata = read_item_metadata(*db, id, path);
    if (!metadata) return shell::Reply::error(metadata.error());
    return shell::Reply::json(ai_metadata_json(*metadata));
  });
}

}  // namespace

void register_metadata_commands(shell::CommandTable& table) {
  table.set_body("get_viewer_metadata", get_viewer_metadata_command);
  table.set_body("get_item_metadata", get_item_metadata_command);
}

}  // namespace lorvane::metadata
