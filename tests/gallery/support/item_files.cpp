// Catalogued item files for the gallery's tests.
#include "gallery/support/item_files.h"

#include <fstream>

#include "catalog/scan_writer.h"

namespace lorvane::test {

// Builds the application state over the fixture's catalog and puts test files on disk, with or
// without a catalog row. The base SetUp runs first, so db_ is copied as it leaves it.
void ItemFilesTest::SetUp() {
  CatalogTest::SetUp();
  state_.db = db_;
  // Searches temp_items_ at each call, so entries added after SetUp are found too.
  state_.resolve_temp_item_path = [this](const std::string& id) -> std::optional<std::string> {
    auto found = temp_items_.find(id);
    if (found == temp_items_.end()) return std::nullopt;
    return found->second;
  };
}

std::string ItemFilesTest::write_file(const std::string& name, std::string_view bytes) {
  std::filesystem::path path = dir_ / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::string ItemFilesTest::add_file(const std::string& name, std::string_view bytes) {
  write_file(name, bytes);
  MediaItem item = scan_record(dir_.path().string(), name, bytes.size());
  Status written = catalog::bulk_upsert_items(*db_, {item});
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
  return item.id;
}

}  // namespace lorvane::test
