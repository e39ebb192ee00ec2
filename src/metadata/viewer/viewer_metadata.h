// The viewer's on-demand metadata: the answer for one item from the parse cache, the catalog or its file,
// and the batch of up to nine requests behind get_viewer_metadata.
//
// Thread-safety: no state of its own; the parse cache and the catalog carry their own locks, and the
// connection lock is taken only inside the store operations, never around a file parse.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"
#include "metadata/probe.h"
#include "records/ai_metadata.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::metadata {

inline constexpr std::size_t kMaxViewerBatch = 9;
inline constexpr std::string_view kBatchTooLarge = "Viewer metadata batch exceeds 9 items";
inline constexpr std::string_view kInvalidatedDuringParse =
    "Metadata invalidated during parsing; retry request";
inline constexpr std::string_view kItemNotFound = "Item not found";
inline constexpr std::string_view kArchiveEntriesUnsupported = "Archive entries are not supported yet";

// One element of get_viewer_metadata's `requests`: an object with these snake_case keys (unknown keys
// skipped) or a three-element array in this order.
struct ViewerRequest {
  std::string id;
  std::optional<std::string> archive_id;
  std::optional<std::string> archive_entry;

  // Both archive keys name an entry inside a ZIP archive; either alone is ignored.
  bool is_archive_request() const { return archive_id.has_value() && archive_entry.has_value(); }
};

Status read_into(json::Reader& r, ViewerRequest& out);

struct ViewerMetadataResult {
  std::string id;
  std::optional<AiMetadata> metadata;
  std::optional<std::string> error;
};

// The probe of a file as read_item_metadata and parse_item_by_id take it; tests put their own in place.
using ProbeFileFn = MediaProbe (*)(const std::filesystem::path& path);
MediaProbe probe_file(const std::filesystem::path& path);

// Parses the catalogued item's file and stores the result: "Item not found" for an id the catalog does not
// hold, nothing for a file that is gone, the store's error text when reading or writing fails.
Result<std::optional<AiMetadata>> parse_item_by_id(catalog::Database& db, const std::string& id,
                                                   ProbeFileFn probe = probe_file);

// The item's metadata from the parse cache, else the catalog, else a parse of its file (the catalog path,
// else `path`), stored in the cache and the catalog. Fails with "Metadata invalidated during parsing; retry
// request" when the cache was cleared while the file was read.
Result<std::optional<AiMetadata>> read_item_metadata(catalog::Database& db, const std::string& id,
                                                     const std::optional<std::string>& path,
                                                     ProbeFileFn probe = probe_file);

// The metadata of an archive entry by the archive's item id and the entry name; the archive code's.
using ArchiveEntryMetadataFn = std::function<Result<std::optional<AiMetadata>>(
    const std::string& archive_id, const std::string& entry_name)>;

// Answers the requests one after another, in order; a failure goes into that request's `error`. Requests
// naming an archive entry go to `archive_entry` (kArchiveEntriesUnsupported without one). More than nine
// requests fail as a whole and nothing is read.
Result<std::vector<ViewerMetadataResult>> get_viewer_metadata(
    catalog::Database& db, const std::vector<ViewerRequest>& requests,
    const ArchiveEntryMetadataFn& archive_entry = {}, ProbeFileFn probe = probe_file);

// The answer's JSON: an array of {"id", "metadata", "error"} objects, all three keys always written.
std::string viewer_metadata_json(const std::vector<ViewerMetadataResult>& results);

}  // namespace lorvane::metadata
