// Scan records of files for the tests and benchmarks that seed a catalog.
#include "support/scan_records.h"

#include "common/path_keys.h"
#include "metadata/probe.h"

namespace lorvane::test {

MediaItem scan_record_of_file(const std::filesystem::path& path, std::uint64_t size,
                              std::int64_t created_at) {
  MediaItem record;
  record.path = path.string();
  record.id = item_id_for_path(record.path);
  record.file_name = path.filename().string();
  record.directory = path.parent_path().string();
  record.extension = file_extension(record.file_name).value_or("");
  record.media_type = media_type_from_extension(record.file_name);
  record.file_size = size;
  record.created_at = created_at;
  record.modified_at = created_at;
  return record;
}

}  // namespace lorvane::test
