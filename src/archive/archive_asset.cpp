// handle_archive_request and the queue of its four threads.
#include "archive/archive_asset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "archive/blob_cache.h"
#include "archive/covers.h"
#include "archive/entry_scan_checks.h"
#include "archive/reduced_blobs.h"
#include "archive/zip_names.h"
#include "archive/zip_path.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "common/pools.h"
#include "gallery/item_resolution.h"
#include "images/thumbnails.h"
#include "metadata/probe.h"
#include "platform/asset_responses.h"

namespace lorvane::archive {
namespace {

using platform::AssetRequest;
using platform::AssetResponse;
using platform::text_error_response;

bool is_true(std::string_view value) {
  return value == "1" || value == "true";
}

// A path is served only where this program already knows the archive: the page's own ids resolve to
// exactly such paths, so nothing the page does is refused.
bool is_known_archive_path(const commands::AppState* state, const std::string& path) {
  if (state != nullptr) {
    Result<std::string> known = gallery::resolve_item_path(*state, item_id_for_path(path));
    // Byte for byte: on a case-sensitive disk another spelling is another file under the same id.
    if (known && *known == path) return true;
  }
  return archive_session_open(path);
}

// The pixel size the session learnt of the entry (its snapshot's, else the listing's); none when neither
// knows it.
Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> known_pixel_size(
    const ArchiveEntryRef& entry) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  return with_index(*entry.session, [&](ZipIndex& index) -> Result<Size> {
    if (const EntrySnapshot* snapshot = find_snapshot(index.snapshots, entry.name);
        snapshot != nullptr && snapshot->dimensions.is_found()) {
      return Size(std::pair(snapshot->dimensions.width, snapshot->dimensions.height));
    }
    if (auto listed = index.dimensions.find(entry.name); listed != index.dimensions.end())
      return Size(listed->second);
    return Size();
  });
}

// Whether a JPEG entry is served as its display copy: from 8 MiB on, or with more than 1920 pixels on a
// side when that is known.
Result<bool> wants_display_copy(const ArchiveEntryRef& entry) {
  if (entry.size >= images::kDisplayCopyMinBytes) return true;
  Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> size = known_pixel_size(entry);
  if (!size) return std::move(size).take_error();
  return *size && std::max((*size)->first, (*size)->second) > images::kDisplayCopyMaxSide;
}

// The entry as it is, each range read from the archive while the client takes it: for what is too long
// to hold whole.
AssetResponse streamed_entry_response(const AssetRequest& request, std::string_view mime,
                                      const ArchiveEntryRef& target) {
  AssetResponse response = platform::build_range_response(
      request, mime, target.size,
      [&](std::uint64_t offset, std::uint64_t length) { return stream_entry_range(target, offset, length); });
  if (Status valid = revalidate_archive_source(*target.source); !valid)
    return text_error_response(503, valid.error());
  return response;
}

}  // namespace

ArchiveAssetQuery parse_archive_asset_query(std::string_view query) {
  ArchiveAssetQuery parsed;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string name = platform::form_decode(pair.substr(0, equals));
    std::string value = platform::form_decode(equals == std::string_view::npos ? std::string_view()
                                                                               : pair.substr(equals + 1));
    if (name == "id") {
      parsed.id = std::move(value);
    } else if (name == "path") {
      parsed.path = std::move(value);
    } else if (name == "entry") {
      parsed.entry = std::move(value);
    } else if (name == "cover") {
      parsed.cover = is_true(value);
    } else if (name == "full") {
      parsed.full = is_true(value);
    } else if (name == "index" || name == "cover_index") {
      parsed.cover_index = platform::parse_range_number(value).value_or(0);
    }
  }
  return parsed;
}

std::string archive_asset_error_record(const AssetRequest& request, int status,
                                       std::chrono::system_clock::time_point when) {
  std::string uri = request.scheme + "://localhost" + request.path;
  if (!request.query.empty()) uri += "?" + request.query;
  std::string details = "{\"request_uri\":";
  json::append_string(details, uri);
  details += ",\"status\":" + std::to_string(status) + "}";
  return failure_record({.category = "archive_asset",
                         .message = "Archive asset request failed",
                         .details = details,
                         .path = std::nullopt,
                         .reason = std::nullopt},
                        when);
}

AssetResponse handle_archive_request(const commands::AppState* state, const AssetRequest& request) {
  if (request.method == "OPTIONS") return platform::options_response();
  const ArchiveAssetQuery query = parse_archive_asset_query(request.query);

  std::string path;
  if (query.id) {
    if (state == nullptr) return text_error_response(500, "AppState not initialized");
    Result<std::string> resolved = gallery::resolve_item_path(*state, *query.id);
    if (!resolved) return text_error_response(404, "Archive ID not found");
    path = std::move(resolved).value();
  } else if (query.path) {
    if (!is_known_archive_path(state, *query.path)) return text_error_response(403, kArchivePathRefused);
    path = *query.path;
  } else {
    return text_error_response(400, "Missing archive 'id' query parameter");
  }
  if (!is_zip_path(path)) return text_error_response(400, "Unsupported archive format");
  catalog::Database* catalog = state != nullptr ? state->db.get() : nullptr;
  if (!query.entry && !query.cover) return text_error_response(400, "Missing 'entry' or 'cover' parameter");

  // A stored cover names its entry, which spares building the archive's cover candidates.
  std::optional<ArchiveEntryRef> target;
  if (query.cover && !query.full && catalog != nullptr) {
    Result<std::optional<std::string>> stored = find_stored_cover_entry(catalog, path, query.cover_index);
    if (!stored) return text_error_response(500, stored.error());
    if (*stored) {
      Result<std::optional<ArchiveEntryRef>> named = resolve_archive_target(path, **stored, false, 0);
      if (!named) return text_error_response(500, named.error());
      target = std::move(*named);
    }
  }
  if (!target) {
    Result<std::optional<ArchiveEntryRef>> resolved =
        resolve_archive_target(path, query.entry, query.cover, query.cover_index);
    if (!resolved) return text_error_response(query.cover ? 500 : 404, resolved.error());
    if (!*resolved) return text_error_response(404, "Archive entry or cover not found");
    target = std::move(*resolved);
  }

  const MediaType type = media_type_from_extension(target->name);
  bool needs_store = false;
  Result<ServedBlob> blob = make_error(std::string());
  if (query.cover && !query.full && type != MediaType::Video && type != MediaType::Audio) {
    blob = get_or_create_archive_cover(*target, path, catalog, query.cover_index, needs_store);
  } else {
    bool display_copy = false;
    if (!query.full && is_jpeg_extension(target->name)) {
      Result<bool> wanted = wants_display_copy(*target);
      if (!wanted) return text_error_response(503, wanted.error());
      display_copy = *wanted;
    }
    if (request.method == "HEAD" && !display_copy) {
      // Answered from the directory alone: nothing is read or decompressed.
      return platform::build_range_response(request, platform::mime_for_extension(target->name), target->size,
                                            std::shared_ptr<const std::string>());
    }
    if (type == MediaType::Image) {
      // Neither the page's decoder nor the display copy's may spend that long on it.
      Result<std::optional<std::string>> refused = entry_scan_refusal(*target);
      if (!refused) return text_error_response(500, refused.error());
      if (*refused) return text_error_response(platform::kRefusedPictureStatus, **refused);
    }
    if (!display_copy && !entry_fits_in_memory(*target))
      return streamed_entry_response(request, platform::mime_for_extension(target->name), *target);
    blob = display_copy ? large_jpeg_display_copy(*target) : serve_archive_entry_bytes(*target);
  }

  if (!blob) return text_error_response(500, blob.error());
  // A cover served as it is and too long to hold: streamed, and stored nowhere.
  if (!blob->bytes) return streamed_entry_response(request, blob->mime, *target);
  if (Status valid = revalidate_archive_source(*target->source); !valid)
    return text_error_response(503, valid.error());
  if (needs_store && catalog != nullptr &&
      (blob->origin == BlobOrigin::Produced || blob->origin == BlobOrigin::ProducedUncached)) {
    store_archive_cover(*catalog, path, query.cover_index, *target, blob->mime, *blob->bytes);
  }
  const std::uint64_t total = blob->bytes->size();
  AssetResponse response = platform::build_range_response(request, blob->mime, total, blob->bytes);
  // The bytes may have been read from a file that changed since: the page retries with a new request.
  if (Status valid = revalidate_archive_source(*target->source); !valid)
    return text_error_response(503, valid.error());
  return response;
}

ArchiveAssetExecutor::ArchiveAssetExecutor(Handle handle, ErrorLogHook log_error, std::size_t threads,
                                           std::size_t capacity)
    : ArchiveAssetExecutor(std::move(handle), std::move(log_error), threads, bounded_channel<Job>(capacity)) {
}

ArchiveAssetExecutor::ArchiveAssetExecutor(Handle handle, ErrorLogHook log_error, std::size_t threads,
                                           std::pair<Sender<Job>, Receiver<Job>> queue)
    : handle_(std::move(handle)),
      log_error_(std::move(log_error)),
      sender_(std::move(queue.first)),
      receiver_(std::move(queue.second)) {
  workers_.reserve(threads);
  for (std::size_t n = 0; n < threads; ++n) {
    try {
      workers_.emplace_back([this, n] {
        set_current_thread_name("archive-asset-" + std::to_string(n));
        worker_loop();
      });
    } catch (const std::system_error&) {
      // Straight to stderr: the process ends at once, with no thread left to write the error log.
      std::fputs("Failed to create archive asset worker\n", stderr);
      std::fflush(stderr);
      std::_Exit(101);
    }
  }
}

ArchiveAssetExecutor::~ArchiveAssetExecutor() {
  receiver_.close();
  for (std::thread& worker : workers_) worker.join();
}

void ArchiveAssetExecutor::submit(AssetRequest request, std::shared_ptr<platform::AssetResponder> responder) {
  Job job{std::move(request), std::move(responder)};
  if (sender_.try_send(job) != TrySendStatus::kSent) run(job, false);
}

void ArchiveAssetExecutor::worker_loop() {
  for (;;) {
    std::optional<Job> job;
    {
      std::lock_guard lock(receiving_);
      job = receiver_.recv();
    }
    if (!job) return;
    run(*job, true);
  }
}

void ArchiveAssetExecutor::run(Job& job, bool queued) {
  AssetResponse response;
  try {
    response = queued ? handle_(job.request) : text_error_response(503, kArchiveQueueFull);
  } catch (...) {
    // Bad input never ends a worker: whatever escaped is this request's failure alone.
    response = text_error_response(500, describe_task_failure(std::current_exception()));
  }
  if (response.status >= 400 && response.status <= 599 && log_error_) {
    log_error_(archive_asset_error_record(job.request, response.status, std::chrono::system_clock::now()));
  }
  job.responder->respond(std::move(response));
}

platform::AssetHandler archive_asset_protocol(const commands::AppState* state, ErrorLogHook log_error) {
  auto executor = std::make_shared<ArchiveAssetExecutor*>(nullptr);
  auto made = std::make_shared<std::once_flag>();
  return [state, log_error = std::move(log_error), executor, made](
             AssetRequest request, std::shared_ptr<platform::AssetResponder> responder) {
    // Made by the first request and never destroyed: its threads may answer while the process ends.
    std::call_once(*made, [&] {
      *executor = new ArchiveAssetExecutor(
          [state](const AssetRequest& r) { return handle_archive_request(state, r); }, log_error);
    });
    (*executor)->submit(std::move(request), std::move(responder));
  };
}

}  // namespace lorvane::archive
