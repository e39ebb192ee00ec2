// handle_media_request and its pool: id to path, then the file whole (streamed) or one range of it.
#include "gallery/media_asset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "catalog/lookups.h"
#include "common/files.h"
#include "common/pools.h"
#include "gallery/scan_checks.h"
#include "platform/asset_responses.h"

namespace lorvane::gallery {
namespace {

using platform::AssetRequest;
using platform::AssetResponse;
using platform::HttpHeader;

constexpr std::string_view kMissingId = "Missing 'id' parameter";

// The rest of a file from `offset` to `end`, read piece by piece as the client takes it. The file stays
// open until the answer is sent; a file that ends early ends the answer early.
class FileBody final : public platform::BodyStream {
 public:
  FileBody(files::Descriptor fd, std::uint64_t offset, std::uint64_t end)
      : fd_(std::move(fd)), offset_(offset), end_(end) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end_ - offset_));
    if (wanted == 0) return std::size_t{0};
    for (;;) {
      ssize_t got = ::pread(fd_.get(), buffer, wanted, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return make_error(files::os_error_text(errno));
      offset_ += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
  }

 private:
  files::Descriptor fd_;
  std::uint64_t offset_;
  std::uint64_t end_;
};

std::vector<HttpHeader> with_cors_exposed(std::vector<HttpHeader> headers) {
  headers.push_back({"Access-Control-Allow-Origin", "*"});
  headers.push_back({"Access-Control-Expose-Headers", std::string(platform::kExposedRangeHeaders)});
  return headers;
}

AssetResponse answer(int status, std::vector<HttpHeader> headers, std::uint64_t length,
                     std::unique_ptr<platform::BodyStream> body = nullptr) {
  AssetResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.content_length = length;
  response.body = std::move(body);
  return response;
}

// Where the id's file is: temporary folders (never cached), then the cache, then the catalog.
Result<std::string> media_path(const MediaAssetContext& context, const std::string& id, int& status) {
  if (context.state != nullptr && context.state->resolve_temp_item_path) {
    if (std::optional<std::string> path = context.state->resolve_temp_item_path(id)) return std::move(*path);
  }
  if (context.cache != nullptr) {
    if (std::optional<std::string> path = context.cache->get(id)) return std::move(*path);
  }
  if (context.state == nullptr) {
    status = 500;
    return make_error("AppState not initialized");
  }
  std::optional<std::string> path;
  if (context.state->db) path = catalog::lookup_item_path(*context.state->db, id);
  if (!path) {
    status = 404;
    return make_error("Item not found in database");
  }
  if (context.cache != nullptr) context.cache->put(id, *path);
  return std::move(*path);
}

bool is_not_found(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR;
}

// Items are opened without following a last link: a link put in a file's place may point anywhere, so the
// item's own file counts as gone. A loop further up the path stays a failure of its own.
bool names_a_link(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

MediaRange media_range(std::optional<std::string_view> header, std::uint64_t size) {
  constexpr MediaRange kUnsatisfiable{MediaRange::Kind::kUnsatisfiable};
  if (!header || !platform::is_plain_header_text(*header)) return {};
  if (!header->starts_with("bytes=")) return kUnsatisfiable;
  std::string_view spec = header->substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find('-', dash + 1) != std::string_view::npos) {
    return kUnsatisfiable;
  }
  auto trimmed = [](std::string_view piece) {
    const std::size_t first = piece.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
  };
  const std::string_view first = trimmed(spec.substr(0, dash));
  const std::string_view second = trimmed(spec.substr(dash + 1));
  std::uint64_t start = 0;
  std::uint64_t end = size - 1;
  if (first.empty()) {
    std::optional<std::uint64_t> suffix = platform::parse_range_number(second);
    if (!suffix || *suffix == 0) return kUnsatisfiable;
    start = *suffix <= size ? size - *suffix : 0;
  } else {
    std::optional<std::uint64_t> from = platform::parse_range_number(first);
    if (!from) return kUnsatisfiable;
    start = *from;
    if (!second.empty()) {
      std::optional<std::uint64_t> to = platform::parse_range_number(second);
      if (!to) return kUnsatisfiable;
      end = *to;
    }
    if (start >= size || start > end) return kUnsatisfiable;
    end = std::min(end, size - 1);
  }
  end = std::min(end, start + (kMaxPartialBytes - 1));
  return {MediaRange::Kind::kPartial, start, end};
}

std::optional<std::string> media_request_id(const AssetRequest& request) {
  if (std::optional<std::string> id = request.query_value("id")) {
    if (id->empty()) return std::nullopt;
    return id;
  }
  std::string_view path(request.path);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with("item/")) {
    path.remove_prefix(5);
    if (path.empty()) return std::nullopt;
    return std::string(path);
  }
  if (path.empty() || path.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

AssetResponse handle_media_request(const MediaAssetContext& context, const AssetRequest& request) {
  if (request.method == "OPTIONS") return platform::options_response();
  const bool head = request.method == "HEAD";

  std::optional<std::string> id = media_request_id(request);
  if (!id) return platform::text_error_response(400, kMissingId);
  int status = 500;
  Result<std::string> path = media_path(context, *id, status);
  if (!path) return platform::text_error_response(status, path.error());
  const std::string mime(platform::mime_for_extension(*path));

  files::Descriptor fd = files::open_for_reading_no_link(*path);
  if (!fd.valid()) {
    const int error_number = errno;
    const bool gone = is_not_found(error_number) || (error_number == ELOOP && names_a_link(*path));
    return platform::text_error_response(gone ? 404 : 500,
                                         "Failed to open file: " + files::os_error_text(error_number));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return platform::text_error_response(500, "Failed to read metadata: " + files::os_error_text(errno));
  }
  // Only a regular file is served: a folder or a device under an item's name has no bytes to give.
  if (!S_ISREG(info.st_mode)) {
    return platform::text_error_response(
        500, "Failed to open file: " + files::os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return platform::text_error_response(503, "File is empty or temporarily unavailable");
  // The page would decode it as it is, however long its scans take: refused like a picture that cannot
  // be read.
  if (std::optional<std::string> refused = file_scan_refusal(fd.get(), *path, info))
    return platform::text_error_response(platform::kRefusedPictureStatus, *refused);

  const std::string cache_control(platform::kNoStoreCacheControl);
  if (head) {
    return answer(200,
                  with_cors_exposed({{"Content-Type", mime},
                                     {"Content-Length", std::to_string(size)},
                                     {"Accept-Ranges", "bytes"},
                                     {"Cache-Control", cache_control}}),
                  size);
  }

  const MediaRange range = media_range(request.header("range"), size);
  switch (range.kind) {
    case MediaRange::Kind::kWhole:
      // Streamed: a video's first request asks for all of it, and a file of gigabytes must not be held in
      // memory to answer it.
      return answer(200,
                    with_cors_exposed({{"Content-Type", mime},
                                       {"Content-Length", std::to_string(size)},
                                       {"Accept-Ranges", "bytes"},
                                       {"Cache-Control", cache_control},
                                       {"Pragma", "no-cache"},
                                       {"Expires", "0"}}),
                    size, std::make_unique<FileBody>(std::move(fd), 0, size));
    case MediaRange::Kind::kUnsatisfiable:
      return answer(416,
                    {{"Content-Range", "bytes */" + std::to_string(size)},
                     {"Cache-Control", cache_control},
                     {"Access-Control-Allow-Origin", "*"}},
                    0);
    case MediaRange::Kind::kPartial:
      break;
  }
  const std::uint64_t length = range.end - range.start + 1;
  std::string bytes;
  if (files::read_exactly_at(fd.get(), range.start, static_cast<std::size_t>(length), bytes) != 0) {
    return platform::text_error_response(500, "Failed to read file chunk");
  }
  return answer(
      206,
      with_cors_exposed({{"Content-Type", mime},
                         {"Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                               std::to_string(range.end) + "/" + std::to_string(size)},
                         {"Content-Length", std::to_string(length)},
                         {"Accept-Ranges", "bytes"},
                         {"Cache-Control", cache_control}}),
      length, platform::body_from_bytes(std::move(bytes)));
}

platform::AssetHandler media_asset_protocol(MediaAssetContext context) {
  return [context](AssetRequest request, std::shared_ptr<platform::AssetResponder> responder) {
    // Built at the first request; waiting requests queue without a bound, in arrival order.
    static ThreadPool& pool = make_process_pool({"lor-asset", kAssetThreadCount, kAssetThreadCount});
    pool.post(Task([context, request = std::move(request), responder = std::move(responder)] {
      responder->respond(handle_media_request(context, request));
    }));
  };
}

}  // namespace lorvane::gallery
