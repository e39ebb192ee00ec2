// get_archive_preview_by_id: the archive's path by its item id, then up to four picture names on the
// blocking pool.
#include "archive/archive_commands.h"

#include "archive/covers.h"
#include "commands/command_context.h"
#include "common/json.h"
#include "gallery/item_resolution.h"

namespace lorvane::archive {
namespace {

// Turns an archive's item id into a JSON array of picture names for the page. The id is resolved
// to a path on the calling thread; the archive itself is read only inside run_blocking(). A
// failure at any step becomes the reply's error text, and an archive without pictures gives "[]".
commands::Reply get_archive_preview_by_id_command(commands::CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("archiveId");
  if (!id) return commands::Reply::error(id.error());
  Result<std::string> path = gallery::resolve_item_path(context.state(), *id);
  if (!path) return commands::Reply::error(path.error());
  return context.run_blocking([path = std::move(path).value()] {
    Result<std::vector<std::string>> names = archive_preview_names(path);
    if (!names) return commands::Reply::error(names.error());
    std::string out = "[";
    for (const std::string& name : *names) {
      // Longer than the opening bracket means a name is already there, so a comma is due.
      if (out.size() > 1) out.push_back(',');
      json::append_string(out, name);
    }
    out.push_back(']');
    return commands::Reply::json(std::move(out));
  });
}

}  // namespace

void register_archive_preview_commands(commands::CommandTable& table) {
  table.set_body("get_archive_preview_by_id", get_archive_preview_by_id_command);
}

}  // namespace lorvane::archive
