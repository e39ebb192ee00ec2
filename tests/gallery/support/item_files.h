// Helpers of the item file tests: files in a temporary media folder, catalogued in a fresh catalog, with
// the application state that the item commands and the media scheme see.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/support/writer_fixture.h"
#include "commands/app_state.h"

namespace lorvane::test {

class ItemFilesTest : public CatalogTest {
 protected:
  void SetUp() override;

  // Writes the file into the media folder and catalogues it; answers its id.
  std::string add_file(const std::string& name, std::string_view bytes);
  // A file in the folder that is not catalogued; answers its path.
  std::string write_file(const std::string& name, std::string_view bytes);
  // Makes `id` an item of a temporary preview folder at `path`.
  void add_temp_item(const std::string& id, const std::string& path) { temp_items_[id] = path; }

  commands::AppState state_;
  std::map<std::string, std::string> temp_items_;
};

}  // namespace lorvane::test
