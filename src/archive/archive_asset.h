// The archive asset scheme archive-asset: entries, covers and display copies of ZIP archives by archive
// id, answered from four "archive-asset-{n}" threads behind a queue of 128 waiting requests; a request
// arriving when the queue is full is refused at once with 503, so a burst never grows without bound.
//
// Thread-safety: handle_archive_request may run on any number of threads at once and holds no lock of its
// own; the sessions, blob caches and catalog it calls carry theirs (their order is in blob_cache.h and
// reduced_blobs.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "common/sync.h"
#include "platform/asset_http.h"

namespace lorvane::archive {

inline constexpr std::size_t kArchiveAssetThreads = 4;
inline constexpr std::size_t kArchiveAssetQueueCapacity = 128;
inline constexpr std::string_view kArchiveQueueFull = "Archive asset queue is full; retry request";
inline constexpr std::string_view kArchivePathRefused = "Archive path is not catalogued, previewed or open";

// The query of one request, read as form data; a name given twice takes its last value.
struct ArchiveAssetQuery {
  std::optional<std::string> id;
  std::optional<std::string> path;
  std::optional<std::string> entry;
  bool cover = false;             // "1" or "true"
  bool full = false;              // "1" or "true"
  std::uint64_t cover_index = 0;  // `index` or `cover_index`: decimal, one leading '+'; anything else 0
};
ArchiveAssetQuery parse_archive_asset_query(std::string_view query);

// Takes one error record's JSON text (the shell's add_run_id hook); never fails.
using ErrorLogHook = std::function<void(std::string_view record)>;

// The error-log record of a failed request: compact JSON, keys in lexical order, `details` holding the
// text of {"request_uri", "status"}.
std::string archive_asset_error_record(const platform::AssetRequest& request, int status,
                                       std::chrono::system_clock::time_point when);

// One request, answered whole; every problem is an answer with its status and text. `state` may be null:
// then only archives with an open session are served, and covers are neither looked up nor stored.
//
// A `path` (which the page never sends) is served only when it names a catalogued archive, one of a
// temporary preview folder, or one that has an open session: the scheme is reachable by whatever runs on
// this machine, and must not read any ZIP file on disk for it.
platform::AssetResponse handle_archive_request(const commands::AppState* state,
                                               const platform::AssetRequest& request);

// The bounded queue and its worker threads. Each request's responder is called exactly once: by a worker,
// or at once on the submitting thread with 503 when the queue is full. Every answer with a status from
// 400 to 599 is handed to the error-log hook.
class ArchiveAssetExecutor {
 public:
  using Handle = std::function<platform::AssetResponse(const platform::AssetRequest&)>;

  // Starts the workers; one that cannot be started ends the process ("Failed to create archive asset
  // worker").
  ArchiveAssetExecutor(Handle handle, ErrorLogHook log_error, std::size_t threads = kArchiveAssetThreads,
                       std::size_t capacity = kArchiveAssetQueueCapacity);
  // Refuses further requests, lets the workers answer what is queued and waits for them. The process-wide
  // executor is never destroyed.
  ~ArchiveAssetExecutor();
  ArchiveAssetExecutor(const ArchiveAssetExecutor&) = delete;
  ArchiveAssetExecutor& operator=(const ArchiveAssetExecutor&) = delete;

  // Never waits.
  void submit(platform::AssetRequest request, std::shared_ptr<platform::AssetResponder> responder);

 private:
  struct Job {
    platform::AssetRequest request;
    std::shared_ptr<platform::AssetResponder> responder;
  };
  ArchiveAssetExecutor(Handle handle, ErrorLogHook log_error, std::size_t threads,
                       std::pair<Sender<Job>, Receiver<Job>> queue);
  void worker_loop();
  void run(Job& job, bool queued);

  Handle handle_;
  ErrorLogHook log_error_;
  Sender<Job> sender_;
  std::mutex receiving_;  // one idle worker waits on the queue, the others for this
  Receiver<Job> receiver_;
  std::vector<std::thread> workers_;
};

// The scheme's handler for the asset server. The executor is made by the first request and lives to the
// end of the process; `state` must too.
platform::AssetHandler archive_asset_protocol(const commands::AppState* state, ErrorLogHook log_error);

}  // namespace lorvane::archive
