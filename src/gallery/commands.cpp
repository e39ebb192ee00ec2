// Bodies of the gallery's query commands. The list, grid and metric queries run on the command's own task
// under the connection lock; the catalog window may build its index for a whole catalog, so it goes to the
// blocking pool.
#include "gallery/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "catalog/item_queries.h"
#include "commands/command_context.h"
#include "gallery/catalog_window.h"
#include "gallery/grid_metrics.h"
#include "gallery/grid_records.h"
#include "gallery/item_queries.h"
#include "gallery/search_filter.h"

namespace lorvane::gallery {
namespace {

using commands::CommandContext;
using commands::Reply;

// The shared answer for a null catalog pointer. The bodies here read their arguments before they
// look at the pointer, so a bad argument is reported even while no catalog is set.
Reply catalog_missing() {
  return Reply::error("Database not initialized");
}

// Runs `query(db, filter)` with the call's `filter` and answers with `answer(result)`.
template <typename Query, typename Answer>
Reply with_filter(CommandContext& context, Query&& query, Answer&& answer) {
  // The filter is read before the catalog pointer is checked, which fixes the error a caller sees
  // when both are wrong.
  Result<SearchFilter> filter = context.args().required<SearchFilter>("filter");
  if (!filter) return Reply::error(filter.error());
  // Copying the shared pointer gives this call its own reference, so the database outlives the
  // query even if the state drops its own.
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  auto result = query(*db, *filter);
  if (!result) return Reply::error(result.error());
  // The result is handed over as a mutable lvalue: an answer callback may read it by const
  // reference or move its contents out.
  return answer(*result);
}

Reply get_items(CommandContext& context) {
  return with_filter(context, query_media_items, [](const std::vector<MediaItem>& items) {
    return Reply::json(media_items_json(items));
  });
}

// The callback takes the buffer by non-const reference so that a whole grid of 32-byte records is
// moved into the reply, not copied.
Reply get_grid_binary(CommandContext& context) {
  return with_filter(context, load_grid_binary,
                     [](std::string& records) { return Reply::bytes(std::move(records)); });
}

Reply get_grid_metrics(CommandContext& context) {
  return with_filter(context, query_grid_metrics, [](const std::vector<GridMetric>& metrics) {
    return Reply::json(json::to_text(metrics));
  });
}

Reply get_timeline_samples(CommandContext& context) {
  return with_filter(context, query_timeline_samples,
                     [](const TimelineSamples& samples) { return Reply::json(json::to_text(samples)); });
}

// Takes no filter, so it repeats the steps of with_filter by hand in the same order: arguments,
// catalog, query, reply.
Reply get_items_by_ids(CommandContext& context) {
  Result<std::vector<std::string>> ids = context.args().required<std::vector<std::string>>("ids");
  if (!ids) return Reply::error(ids.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  Result<std::vector<MediaItem>> items = catalog::query_items_by_ids(*db, *ids);
  if (!items) return Reply::error(items.error());
  return Reply::json(media_items_json(*items));
}

// Passes on the wanted state from isFavorite and does not flip the stored one, so sending the same
// call twice asks for the same outcome.
Reply toggle_favorite(CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("id");
  if (!id) return Reply::error(id.error());
  Result<bool> favorite = context.args().required<bool>("isFavorite");
  if (!favorite) return Reply::error(favorite.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  return Reply::from(set_item_favorite(*db, *id, *favorite));
}

// folderPath may be left out. The empty optional then goes to the query as it is, while an
// argument that fails to read ends the call with its error.
Reply get_extension_counts(CommandContext& context) {
  Result<std::optional<std::string>> folder = context.args().optional<std::string>("folderPath");
  if (!folder) return Reply::error(folder.error());
  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  Result<std::vector<ExtensionCount>> counts = query_extension_counts(*db, *folder);
  if (!counts) return Reply::error(counts.error());
  json::Array pairs;
  pairs.reserve(counts->size());
  for (ExtensionCount& count : *counts) {
    // Each count becomes a two-element array, so an extension "jpg" counted 12 times is sent as
    // ["jpg", 12], and the pairs keep the query's order. The loop variable is a mutable reference
    // because the extension text is moved out.
    pairs.emplace_back(json::Array{json::Value(std::move(count.first)), json::Value(count.second)});
  }
  return Reply::value(json::Value(std::move(pairs)));
}

// Reads the arguments into one owned request before handing over to the pool, so argument errors
// are answered without starting a job. The first one that fails decides the error, in the order
// filter, targetRatio, anchorId, extraItems, refresh.
Reply get_catalog_window(CommandContext& context) {
  const commands::CommandArgs& args = context.args();
  CatalogWindowRequest request;
  Result<SearchFilter> filter = args.required<SearchFilter>("filter");
  if (!filter) return Reply::error(filter.error());
  request.filter = std::move(filter).value();
  Result<std::optional<double>> ratio = args.optional<double>("targetRatio");
  if (!ratio) return Reply::error(ratio.error());
  request.target_ratio = *ratio;
  Result<std::optional<std::string>> anchor = args.optional<std::string>("anchorId");
  if (!anchor) return Reply::error(anchor.error());
  request.anchor_id = std::move(anchor).value();
  // Unlike the ratio and the anchor, the extra items are required: a caller with none sends an
  // empty array.
  Result<std::vector<json::Value>> extras = args.required<std::vector<json::Value>>("extraItems");
  if (!extras) return Reply::error(extras.error());
  request.extra_items = std::move(extras).value();
  Result<bool> refresh = args.required<bool>("refresh");
  if (!refresh) return Reply::error(refresh.error());
  request.refresh = *refresh;

  std::shared_ptr<catalog::Database> db = context.state().db;
  if (!db) return catalog_missing();
  // The closure owns both the database reference and the request. It must not capture the context
  // or locals by reference, since it runs on another thread.
  return context.run_blocking([db, request = std::move(request)] {
    Result<std::string> packet = catalog_window_job(*db, request);
    if (!packet) return Reply::error(packet.error());
    return Reply::bytes(std::move(packet).value());
  });
}

}  // namespace

// The strings tie each body to its command, not the function names, so renaming a function here
// changes nothing for callers while changing a string does.
void register_gallery_commands(commands::CommandTable& table) {
  table.set_body("get_items", get_items);
  table.set_body("get_items_by_ids", get_items_by_ids);
  table.set_body("toggle_favorite", toggle_favorite);
  table.set_body("get_extension_counts", get_extension_counts);
  table.set_body("get_grid_binary", get_grid_binary);
  table.set_body("get_grid_metrics", get_grid_metrics);
  table.set_body("get_timeline_samples", get_timeline_samples);
  table.set_body("get_catalog_window", get_catalog_window);
}

}  // namespace lorvane::gallery
