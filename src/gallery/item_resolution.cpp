// resolve_item_path, resolve_item_paths and the command get_item_path.
#include "gallery/item_resolution.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalog/lookups.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "common/path_keys.h"

namespace lorvane::gallery {
namespace {

// The resolver is a callable that may be unset. Both resolvers below then go straight on to the
// catalog, as they do for an id it does not hold.
std::optional<std::string> temp_path(const commands::AppState& state, const std::string& id) {
  if (!state.resolve_temp_item_path) return std::nullopt;
  return state.resolve_temp_item_path(id);
}

commands::Reply get_item_path_command(commands::CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("id");
  if (!id) return commands::Reply::error(id.error());
  Result<std::string> path = resolve_item_path(context.state(), *id);
  if (!path) return commands::Reply::error(path.error());
  std::string out;
  // The path is written as a JSON string, since quotes or backslashes in it would break the reply
  // if it were copied in bare.
  json::append_string(out, *path);
  return commands::Reply::json(std::move(out));
}

}  // namespace

std::string not_registered_message(std::string_view id) {
  std::string text = "Item is no longer registered: ";
  text += id;
  return text;
}

Result<std::string> resolve_item_path(const commands::AppState& state, const std::string& id) {
  if (std::optional<std::string> path = temp_path(state, id)) return std::move(*path);
  if (state.db) {
    // The lookup hands back only an optional, so a failed lookup cannot be told from an unknown id
    // here and ends in the same message.
    if (std::optional<std::string> path = catalog::lookup_item_path(*state.db, id)) return std::move(*path);
  }
  return make_error(not_registered_message(id));
}

Result<std::vector<std::string>> resolve_item_paths(const commands::AppState& state,
                                                    const std::vector<std::string>& ids) {
  std::vector<std::string> paths;
  if (ids.empty()) return paths;
  std::unordered_map<std::string, std::string> found;
  std::vector<std::string> remaining;
  for (const std::string& id : ids) {
    if (std::optional<std::string> path = temp_path(state, id)) {
      found.insert_or_assign(id, std::move(*path));
    } else {
      // A repeated id is listed here again; the map filled below still holds it once.
      remaining.push_back(id);
    }
  }
  if (!remaining.empty() && state.db) {
    Result<std::unordered_map<std::string, std::string>> stored =
        catalog::item_paths_for_ids(*state.db, remaining);
    // Unlike the single lookup above, a catalog failure is passed on as itself and not turned into
    // a missing id.
    if (!stored) return std::move(stored).take_error();
    // An id the temporary folders hold keeps their path.
    for (auto& [id, path] : *stored) found.try_emplace(id, std::move(path));
  }
  std::unordered_set<std::string> keys;
  paths.reserve(ids.size());
  // Walks the ids and not the map, whose order is unspecified. If a and b resolve to "/x/P.jpg"
  // and "/x/p.jpg", both give the same key, so the second insert fails and only "/x/P.jpg" is
  // returned.
  for (const std::string& id : ids) {
    auto entry = found.find(id);
    // Without a catalog, the ids left in remaining were never looked up and end here. One missing
    // id fails the whole call, and the paths gathered so far are dropped.
    if (entry == found.end()) return make_error(not_registered_message(id));
    if (keys.insert(normalize_path_key(entry->second)).second) paths.push_back(entry->second);
  }
  return paths;
}

void register_item_path_commands(commands::CommandTable& table) {
  table.set_body("get_item_path", get_item_path_command);
}

}  // namespace lorvane::gallery
