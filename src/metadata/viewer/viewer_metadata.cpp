// The viewer's on-demand metadata: cache, catalog and file, in that order, and the batch command's body.
#include "metadata/viewer/viewer_metadata.h"

#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "catalog/analysis_writer.h"
#include "catalog/database.h"
#include "catalog/lookups.h"
#include "catalog/metadata_reads.h"
#include "metadata/from_probe.h"
#include "metadata/parse_cache.h"

namespace lorvane::metadata {
namespace {

// Answers metadata requests for catalogued items and archive entries, and keeps what a file parse
// finds. A single lookup tries the parse cache, then the catalog, and only then probes the file,
// storing the outcome in both. When no readable path is at hand it falls back to parse_item_by_id,
// which works from the catalog row alone and does not fill the cache. The batch runs that lookup,
// or the archive callback, for each request and collects failures beside the answers.
const json::RecordType<ViewerRequest>& request_type() {
  // Built once, on first use. The field order is also the order of the array form, so moving a
  // field changes what such requests mean.
  static const json::RecordType<ViewerRequest> type(
      "Request", {json::field<&ViewerRequest::id>("id", json::Missing::kRequired),
                  json::field<&ViewerRequest::archive_id>("archive_id"),
                  json::field<&ViewerRequest::archive_entry>("archive_entry")});
  return type;
}

// Links are followed, so a dangling one counts as gone. Any status error gives false instead of an
// exception, and a directory passes, as only existence is tested.
bool attributes_readable(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// One parse's outcome. The two parts are independent: a file may well have a size and no metadata.
struct FileParse {
  std::optional<AiMetadata> metadata;
  MediaDimensions dimensions;
};

// Only a probe that found some text or blob can carry generation metadata; its size counts either way.
FileParse parse_file(const std::string& path, ProbeFileFn probe) {
  MediaProbe found = probe(path);
  FileParse parse;
  // Copied before the probe is moved into the conversion below.
  parse.dimensions = found.dimensions;
  if (!found.chunks.empty() || found.exif || found.xmp)
    parse.metadata = ai_metadata_from_probe(std::move(found));
  return parse;
}

Status store_parse(catalog::Database& db, const std::string& id, const FileParse& parse) {
  return catalog::store_parse_results(db, {catalog::ParsedItem{id, parse.dimensions, parse.metadata}});
}

}  // namespace

Status read_into(json::Reader& r, ViewerRequest& out) {
  return json::read_record(r, request_type(), out);
}

// A plain function, so that it fits the ProbeFileFn pointer and can be the default probe; it
// supplies the ComfyUI check that the probe needs.
MediaProbe probe_file(const std::filesystem::path& path) {
  return probe_media_file(path, has_usable_comfyui_metadata);
}

Result<std::optional<AiMetadata>> parse_item_by_id(catalog::Database& db, const std::string& id,
                                                   ProbeFileFn probe) {
  Result<std::optional<MediaItem>> item = catalog::get_item_by_id(db, id);
  if (!item) return std::move(item).take_error();
  if (!item->has_value()) return make_error(std::string(kItemNotFound));
  const std::string& path = (*item)->path;
  // A missing file is an empty success, and the return comes before the store, so the catalog
  // keeps what it had for the item.
  if (!attributes_readable(path)) return std::optional<AiMetadata>();
  FileParse parse = parse_file(path, probe);
  // Here a failed store fails the call, whereas read_item_metadata ignores it.
  if (Status stored = store_parse(db, id, parse); !stored) return std::move(stored).take_error();
  return std::move(parse.metadata);
}

Result<std::optional<AiMetadata>> read_item_metadata(catalog::Database& db, const std::string& id,
                                                     const std::optional<std::string>& path,
                                                     ProbeFileFn probe) {
  // An entry without a record means the last parse found none; the catalog or the file may know better.
  if (std::optional<ParseCacheEntry> cached = parse_cache_get(id); cached && cached->metadata) {
    return std::move(cached->metadata);
  }
  // A row that cannot be read is as good as none: the file is parsed instead.
  if (Result<std::optional<AiMetadata>> stored = catalog::load_item_metadata(db, id);
      stored && stored->has_value()) {
    return std::move(stored).value();
  }
  // Temporary preview folders are asked first once their registry exists.
  std::optional<std::string> file = catalog::lookup_item_path(db, id);
  // The caller's path counts only when the catalog has none; it is not tried when the catalog's
  // path turns out unreadable.
  if (!file) file = path;
  // This is also where an unknown id without a usable path ends up, and it gets "Item not found"
  // from there.
  if (!file || !attributes_readable(*file)) return parse_item_by_id(db, id, probe);

  // Must be taken before the file is read: the cache compares it on the put, and so notices a
  // clearing that happened during the parse.
  const std::uint64_t generation = parse_cache_generation();
  FileParse parse = parse_file(*file, probe);
  // The put comes before the catalog store, so a parse refused as outdated is not written there
  // either. Both calls need the record intact, which is why it is moved out only in the return.
  if (!parse_cache_put(id, parse.metadata, parse.dimensions, generation)) {
    return make_error(std::string(kInvalidatedDuringParse));
  }
  // The record is the answer even when the catalog cannot take it now; the next analysis pass will.
  (void)store_parse(db, id, parse);
  return std::move(parse.metadata);
}

Result<std::vector<ViewerMetadataResult>> get_viewer_metadata(catalog::Database& db,
                                                              const std::vector<ViewerRequest>& requests,
                                                              const ArchiveEntryMetadataFn& archive_entry,
                                                              ProbeFileFn probe) {
  // Repeats the command's own check for callers that come here directly.
  if (requests.size() > kMaxViewerBatch) return make_error(std::string(kBatchTooLarge));
  std::vector<ViewerMetadataResult> results;
  results.reserve(requests.size());
  for (const ViewerRequest& request : requests) {
    // The result is added before anything can fail, so results and requests match by position, and
    // a repeated id gets a result of its own.
    ViewerMetadataResult& result = results.emplace_back();
    result.id = request.id;
    if (request.is_archive_request() && !archive_entry) {
      result.error = std::string(kArchiveEntriesUnsupported);
      continue;
    }
    // A request with only one archive key is read as an ordinary item. Batch requests carry no
    // path, so the file can only be found through the catalog.
    Result<std::optional<AiMetadata>> answer =
        request.is_archive_request() ? archive_entry(*request.archive_id, *request.archive_entry)
                                     : read_item_metadata(db, request.id, std::nullopt, probe);
    if (answer) {
      result.metadata = std::move(answer).value();
    } else {
      result.error = std::move(answer).take_error().message;
    }
  }
  return results;
}

// An empty batch gives an empty array. A result with neither metadata nor error stands for an item
// that was looked up and has none.
std::string viewer_metadata_json(const std::vector<ViewerMetadataResult>& results) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  for (const ViewerMetadataResult& result : results) {
    out.begin_object();
    out.member("id", result.id);
    out.member("metadata", result.metadata);
    out.member("error", result.error);
    out.end_object();
  }
  out.end_array();
  return text;
}

}  // namespace lorvane::metadata
