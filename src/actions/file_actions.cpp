// The file-action commands and the clean-up that follows a move to the trash.
#include "actions/file_actions.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "archive/sessions.h"
#include "archive/zip_path.h"
#include "catalog/archive_records.h"
#include "catalog/deletions.h"
#include "catalog/lookups.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "common/text.h"
#include "gallery/item_paths.h"
#include "gallery/item_resolution.h"
#include "platform/desktop_actions.h"
#include "platform/desktop_services.h"

namespace lorvane::actions {
namespace {

using commands::CommandContext;
using commands::Reply;
using commands::Resolver;

// Whether the path names something on disk, a dangling link included: that link is what goes to the trash.
bool exists_on_disk(const std::string& path) {
  // The error-code overload keeps a failed lookup from throwing. A status that cannot be read has
  // no known type, which exists() counts as absent, so the callers then skip the move and go
  // straight to the clean-up.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Other paths pass through untouched, so callers hand over every path without testing its kind
// first.
void drop_archive_caches(const TrashMover& mover, const std::string& path) {
  if (archive::is_zip_path(path)) mover.invalidate_archive(path);
}

// The temporary-item hook may be unset and is tested before the call. The cached path is evicted
// either way, and none of this needs a database.
void forget_id(const commands::AppState& state, const std::string& id) {
  if (state.forget_temp_item) state.forget_temp_item(id);
  gallery::evict_asset_path(id);
}

// The catalog rows and archive records of the paths, then their temporary entries and cached paths.
Result<std::uint64_t> forget_paths(const commands::AppState& state, const std::vector<std::string>& paths) {
  // Only the database is touched here: the callers run forget_id themselves for the temporary
  // entries and cached paths. An empty list or a state without a database succeeds with 0.
  std::uint64_t removed = 0;
  if (!paths.empty() && state.db) {
    Result<std::uint64_t> deleted = catalog::delete_items_by_paths(*state.db, paths);
    if (!deleted) return std::move(deleted).take_error();
    removed = *deleted;
    // Archive records go one path at a time after the item rows went in one call. They add nothing
    // to the count, which covers item rows alone.
    for (const std::string& path : paths) {
      if (Status purged = catalog::purge_archive_record(*state.db, path); !purged) {
        return std::move(purged).take_error();
      }
    }
  }
  return removed;
}

// A reply that must come from another thread: whoever drops the last copy without answering answers
// "channel closed", so the page never waits for an answer that cannot come.
class PendingReply {
 public:
  // Moves the resolver out of the caller's variable, so the caller must not answer through it
  // afterwards.
  explicit PendingReply(Resolver& resolver) : resolver_(std::move(resolver)) {}
  // A copy would bring a second destructor and with it a second answer; sharing goes through the
  // shared_ptr in answer_when_done instead.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (resolver_.pending()) resolver_.resolve(Reply::error("channel closed"));
  }
  void answer(Status outcome) { resolver_.resolve(Reply::from(std::move(outcome))); }

 private:
  Resolver resolver_;
};

// The callback holds the reply by shared_ptr because a PendingReply cannot be copied while the
// callback may be. All copies of the callback share one resolver, and destroying the last one runs
// the destructor that answers an unanswered call.
platform::DesktopActionDone answer_when_done(Resolver& resolver) {
  auto pending = std::make_shared<PendingReply>(resolver);
  return [pending](Status outcome) { pending->answer(std::move(outcome)); };
}

Reply copy_to_clipboard(CommandContext& context, std::string path) {
  platform::DesktopServices* desktop = context.state().desktop;
  if (desktop == nullptr) return Reply::error(std::string(platform::kNoDesktopMessage));
  // The path is moved into the closure because this function's own copy is gone by the time a
  // later call runs. The missing desktop is handled before this point, so the closure can use the
  // pointer without a test.
  return context.answer_later([desktop, path = std::move(path)](Resolver resolver) mutable {
    desktop->copy_files_to_clipboard({std::move(path)}, answer_when_done(resolver));
  });
}

// The body of an id command: the id's path, then `act` with it.
template <typename Act>
Reply on_item(CommandContext& context, Act act) {
  Result<std::string> id = context.args().required<std::string>("id");
  if (!id) return Reply::error(id.error());
  // The action runs only once the id has resolved; a failed lookup is answered here and `act`
  // never sees it.
  Result<std::string> path = gallery::resolve_item_path(context.state(), *id);
  if (!path) return Reply::error(path.error());
  return act(context, std::move(path).value());
}

// The body of a path command: the path as sent, then `act` with it.
template <typename Act>
Reply on_path(CommandContext& context, Act act) {
  Result<std::string> path = context.args().required<std::string>("path");
  if (!path) return Reply::error(path.error());
  return act(context, std::move(path).value());
}

// The context is unused, but on_item and on_path call each action as act(context, path), so the
// parameter has to stay.
Reply open_file(CommandContext&, std::string path) {
  return Reply::from(platform::open_with_default_app(path));
}

Reply reveal_file(CommandContext&, std::string path) {
  return Reply::from(platform::reveal_in_file_manager(path));
}

Reply trash_file(CommandContext& context, std::string path) {
  return Reply::from(move_path_to_trash(context.state(), path, desktop_trash()));
}

Reply count_json(std::uint64_t count) {
  return Reply::value(json::Value(count));
}

// All ids are resolved before the first file is moved, so a failed lookup leaves the disk and the
// catalog as they were. The reply counts the resolved paths, not the catalog rows removed, unlike
// batch_delete_paths.
Reply batch_delete_items(CommandContext& context) {
  Result<std::vector<std::string>> ids = context.args().required<std::vector<std::string>>("ids");
  if (!ids) return Reply::error(ids.error());
  Result<std::vector<std::string>> paths = gallery::resolve_item_paths(context.state(), *ids);
  if (!paths) return Reply::error(paths.error());
  Result<std::uint64_t> removed = move_paths_to_trash(context.state(), *ids, *paths, desktop_trash());
  if (!removed) return Reply::error(removed.error());
  return count_json(paths->size());
}

// Either list may be absent and then counts as empty; with both absent nothing is moved and the
// reply is 0. A list that is present but cannot be read is still an error.
Reply batch_delete_paths(CommandContext& context) {
  Result<std::optional<std::vector<std::string>>> ids =
      context.args().optional<std::vector<std::string>>("ids");
  if (!ids) return Reply::error(ids.error());
  Result<std::optional<std::vector<std::string>>> paths =
      context.args().optional<std::vector<std::string>>("paths");
  if (!paths) return Reply::error(paths.error());
  Result<std::uint64_t> removed =
      move_paths_to_trash(context.state(), ids->value_or(std::vector<std::string>{}),
                          paths->value_or(std::vector<std::string>{}), desktop_trash());
  if (!removed) return Reply::error(removed.error());
  return count_json(*removed);
}

// The paths are found on the blocking pool, the drag runs on the main thread; the call is answered when
// the drag is over.
Reply start_item_drag(CommandContext& context) {
  Result<std::vector<std::string>> ids = context.args().required<std::vector<std::string>>("ids");
  if (!ids) return Reply::error(ids.error());
  if (ids->empty()) return Reply::null();
  const commands::AppState& state = context.state();
  // The state is captured by reference and read on the pool, so it must outlive this work; the ids
  // are moved in because the local result does not.
  return context.run_blocking_answering_later([&state, ids = std::move(ids).value()](Resolver& resolver) {
    Result<std::vector<std::string>> paths = gallery::resolve_item_paths(state, ids);
    if (!paths) return resolver.resolve(Reply::error(paths.error()));
    if (state.desktop == nullptr)
      return resolver.resolve(Reply::error(std::string(platform::kNoDesktopMessage)));
    // This must be the last use of the resolver, since answer_when_done moves it away. The error
    // branches above therefore answer through it directly.
    state.desktop->drag_files_out(std::move(paths).value(), answer_when_done(resolver));
  });
}

}  // namespace

TrashMover desktop_trash() {
  return TrashMover{[](const std::string& zip_path) { archive::invalidate_archive_cache(zip_path); },
                    [](const std::string& path) { return platform::move_to_trash(path); }};
}

Status move_path_to_trash(const commands::AppState& state, const std::string& path, const TrashMover& mover) {
  drop_archive_caches(mover, path);
  if (exists_on_disk(path)) {
    if (Status moved = mover.move(path); !moved)
      return make_error("Failed to move to trash: " + moved.error());
  }
  if (state.db) {
    // An error from here on leaves the file in the trash already. Calling again with the same path
    // finds nothing on disk, skips the move and repeats only the clean-up.
    if (Status deleted = catalog::delete_item_by_path(*state.db, path); !deleted) return deleted;
    if (Status purged = catalog::purge_archive_record(*state.db, path); !purged) return purged;
  }
  forget_id(state, item_id_for_path(path));
  return {};
}

Result<std::uint64_t> move_paths_to_trash(const commands::AppState& state,
                                          const std::vector<std::string>& ids,
                                          const std::vector<std::string>& given_paths,
                                          const TrashMover& mover) {
  std::vector<std::string> paths;
  paths.reserve(given_paths.size());
  for (const std::string& given : given_paths) {
    std::string_view trimmed = text::trim(given);
    if (!trimmed.empty()) paths.emplace_back(trimmed);
  }

  // An id that belongs to a given path needs no catalog lookup. With the path A and the ids id(A)
  // and X, only X stays in `remaining`.
  std::unordered_set<std::string> path_ids;
  for (const std::string& path : paths) path_ids.insert(item_id_for_path(path));
  std::vector<std::string> remaining;
  for (const std::string& id : ids) {
    if (!path_ids.contains(id)) remaining.push_back(id);
  }
  // Without a database the remaining ids add no paths, and only the given paths are moved.
  if (!remaining.empty() && state.db) {
    Result<std::unordered_map<std::string, std::string>> stored =
        catalog::item_paths_for_ids(*state.db, remaining);
    if (!stored) return std::move(stored).take_error();
    // Catalog paths are compared with ASCII letters lowered: a stored C:/Pics/A.png is skipped
    // when c:/pics/a.png was given. The insert both tests and records, so two stored paths
    // differing only in such case are added once. Added paths follow the given ones, in the map's
    // unspecified order.
    std::unordered_set<std::string> listed;
    for (const std::string& path : paths) listed.insert(text::ascii_lower(path));
    for (const auto& entry : *stored) {
      std::string_view trimmed = text::trim(entry.second);
      if (trimmed.empty() || !listed.insert(text::ascii_lower(trimmed)).second) continue;
      paths.emplace_back(trimmed);
    }
  }

  // A separate pass, so the caches of every listed archive are gone before the first file moves,
  // even if a later move ends the batch.
  for (const std::string& path : paths) drop_archive_caches(mover, path);

  std::vector<std::string> moved;
  for (const std::string& path : paths) {
    // A missing path is not an error: it stays in `paths` and is cleaned up below. This also
    // covers duplicates, because the second copy of a path finds its file already moved.
    if (!exists_on_disk(path)) continue;
    if (Status status = mover.move(path); !status) {
      // The files already in the trash are gone from disk: let the gallery forget them as well.
      if (forget_paths(state, moved)) {
        // Runs only if the database clean-up succeeded. The caller gets the move's error in either
        // case, and rows are not deleted by id on this branch.
        for (const std::string& done : moved) forget_id(state, item_id_for_path(done));
      }
      return make_error("Failed to move files to trash: " + status.error());
    }
    moved.push_back(path);
  }

  // Rows go by id first, so the deletion by path counts only what is left. For three ids whose
  // paths are also listed, by_id is 3 and by_path adds 0.
  std::uint64_t by_id = 0;
  if (!ids.empty() && state.db) {
    Result<std::uint64_t> deleted = catalog::delete_items_by_ids(*state.db, ids);
    if (!deleted) return std::move(deleted).take_error();
    by_id = *deleted;
  }
  Result<std::uint64_t> by_path = forget_paths(state, paths);
  if (!by_path) return std::move(by_path).take_error();
  // Both loops are needed: a stored id may have no path in the list, and a given path may have no
  // id in the request.
  for (const std::string& id : ids) forget_id(state, id);
  for (const std::string& path : paths) forget_id(state, item_id_for_path(path));
  return by_id + *by_path;
}

// Four actions are registered twice, through on_item for a catalog id and through on_path for a
// raw path. The batch commands and the drag read their own arguments.
void register_file_action_commands(commands::CommandTable& table) {
  table.set_body("open_item_with_default_app", [](CommandContext& c) { return on_item(c, open_file); });
  table.set_body("show_item_in_explorer", [](CommandContext& c) { return on_item(c, reveal_file); });
  table.set_body("copy_item_to_clipboard", [](CommandContext& c) { return on_item(c, copy_to_clipboard); });
  table.set_body("delete_item_to_trash", [](CommandContext& c) { return on_item(c, trash_file); });
  table.set_body("batch_delete_items_to_trash", batch_delete_items);
  table.set_body("open_file_with_default_app", [](CommandContext& c) { return on_path(c, open_file); });
  table.set_body("show_in_explorer", [](CommandContext& c) { return on_path(c, reveal_file); });
  table.set_body("copy_file_to_clipboard", [](CommandContext& c) { return on_path(c, copy_to_clipboard); });
  table.set_body("delete_to_trash", [](CommandContext& c) { return on_path(c, trash_file); });
  table.set_body("batch_delete_to_trash", batch_delete_paths);
  table.set_body("start_item_drag", start_item_drag);
}

}  // namespace lorvane::actions
