// Reading requested files and archive entries for fetch_items_metadata.
#include "analysis/metadata_fetch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <filesystem>

#include "analysis/analysis_steps.h"
#include "archive/sessions.h"
#include "archive/zip_index.h"
#include "archive/zip_path.h"
#include "common/path_keys.h"
#include "metadata/buffer_probe.h"
#include "metadata/from_probe.h"
#include "metadata/readers/buffer.h"

namespace lorvane::analysis {
namespace {

// The table is built once, on the first call, and shared by every later read. Only the id and the
// path are marked as required; a request for a plain file can leave out both archive fields.
const json::RecordType<MetadataFetchRequest>& request_type() {
  static const json::RecordType<MetadataFetchRequest> type(
      "MetadataFetchRequest", {json::field<&MetadataFetchRequest::id>("id", json::Missing::kRequired),
                               json::field<&MetadataFetchRequest::path>("path", json::Missing::kRequired),
                               json::field<&MetadataFetchRequest::archive_path>("archive_path"),
                               json::field<&MetadataFetchRequest::archive_entry>("archive_entry")});
  return type;
}

// What the entry's probe reads, as the archive snapshots read it: a text's first kTextProbeBytes, any
// other entry whole when it declares no more than kMaxEntryBytes; nothing on a failed read.
std::optional<std::string> probed_entry_bytes(const std::string& archive_path, const std::string& entry_name,
                                              std::string_view extension) {
  // An extension with a probe prefix takes this branch whatever the entry's size, so the
  // kMaxEntryBytes limit applies only to the whole reads below.
  if (const std::optional<std::size_t> prefix = probed_prefix_bytes(extension)) {
    Result<std::string> bytes = archive::read_archive_entry_prefix(archive_path, entry_name, *prefix);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
  }
  // Two kinds of absence meet here: a failed read becomes none, and a none inside a successful
  // result is passed on unchanged. The caller handles both alike.
  Result<std::optional<std::string>> bytes =
      archive::read_archive_entry_within(archive_path, entry_name, archive::kMaxEntryBytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// Reports no error of its own: a request that cannot be read gets `none`, which still carries its
// id, with level 2 and default dimensions.
MetadataSyncItem fetch_one(const MetadataFetchRequest& request) {
  MetadataSyncItem none = sync_item(request.id, 2, MediaDimensions{});
  // Both archive fields must be set, and request.path is then not used. With only one of them set,
  // the request is read as a plain file.
  if (request.archive_path && request.archive_entry) {
    if (!archive::is_zip_path(*request.archive_path)) return none;
    const std::string extension = entry_extension(*request.archive_entry);
    std::optional<std::string> bytes =
        probed_entry_bytes(*request.archive_path, *request.archive_entry, extension);
    if (!bytes) return none;
    BufferMetadata found = probe_buffer_by_extension(*bytes, extension);
    MetadataSyncItem item = sync_item(request.id, found.metadata ? 3 : 2, found.dimensions);
    item.metadata = std::move(found.metadata);
    return item;
  }
  std::error_code error;
  // The error_code overload keeps a failed status call from throwing. `error` is tested after the
  // call has filled it, so a status that could not be determined also ends here.
  if (!std::filesystem::exists(std::filesystem::status(request.path, error)) || error) return none;
  MediaProbe probe = probe_media_file(request.path, has_usable_comfyui_metadata);
  // Copied out first, because the probe is moved away on the next line.
  const MediaDimensions dimensions = probe.dimensions;
  std::optional<AiMetadata> metadata = metadata_of_probe(std::move(probe));
  MetadataSyncItem item = sync_item(request.id, metadata ? 3 : 2, dimensions);
  item.metadata = std::move(metadata);
  return item;
}

}  // namespace

Status read_into(json::Reader& r, MetadataFetchRequest& out) {
  return json::read_record(r, request_type(), out);
}

std::string entry_extension(std::string_view entry_name) {
  // Cutting at the last separator keeps a dot in a folder name from counting: "v1.2/readme" is cut
  // at 4, leaving "readme" and so "".
  const std::size_t cut = entry_name.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? entry_name : entry_name.substr(cut + 1);
  return file_extension(name).value_or(std::string());
}

std::vector<MetadataSyncItem> fetch_items_metadata(const std::vector<MetadataFetchRequest>& requests) {
  // Sized before the loop so that each task writes only its own slots: no lock is needed, and
  // results[i] answers requests[i] whichever task ends first.
  std::vector<MetadataSyncItem> results(requests.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, requests.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) results[i] = fetch_one(requests[i]);
                    });
  return results;
}

}  // namespace lorvane::analysis
