// The media asset scheme lor-asset: the files of catalogued and previewed items by id, whole or one
// byte range at a time, answered from a pool of four threads.
//
// Thread-safety: handle_media_request may run on any number of threads at once; what it shares (the
// temporary folders, the path cache, the catalog) carries its own lock, and none is held during file
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "platform/asset_http.h"

namespace lorvane::gallery {

// The most one partial answer carries, which bounds what a seek of a media element costs.
inline constexpr std::uint64_t kMaxPartialBytes = 1'024'000;
inline constexpr std::size_t kAssetThreadCount = 4;

// The id to path map of the media scheme (ItemPathCache): only the handler reads and fills it, and only
// with paths the catalog gave. Safe from any thread.
class MediaPathCache {
 public:
  virtual ~MediaPathCache() = default;
  virtual std::optional<std::string> get(std::string_view id) = 0;
  virtual void put(std::string id, std::string path) = 0;
};

// What the handler reads besides the request: the application state (null before there is one) and the
// path cache (null: every request asks the catalog).
struct MediaAssetContext {
  const commands::AppState* state = nullptr;
  MediaPathCache* cache = nullptr;
};

// What a Range header value of the scheme asks for, for a file of `size` bytes (size > 0).
struct MediaRange {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  // The span served, both ends included, cut to kMaxPartialBytes; set for kPartial.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// No header, or one holding a byte other than a tab or visible ASCII: the whole file. "bytes=" with one
// range of the grammar (suffix form included) that the file can serve: that span. Anything else: 416.
MediaRange media_range(std::optional<std::string_view> header, std::uint64_t size);

// The item id a request names: the first query pair named "id" (an empty value names none, whatever the
// path says), else the path below the scheme: "item/{id}" (the id may hold "/") or a single segment.
std::optional<std::string> media_request_id(const platform::AssetRequest& request);

// One request, answered whole: OPTIONS at once, HEAD with the headers only, every other method as GET.
// Never fails; every problem is an answer with its status and text.
platform::AssetResponse handle_media_request(const MediaAssetContext& context,
                                             const platform::AssetRequest& request);

// The scheme's handler for the asset server: each request goes into the queue of the four "lor-asset-{i}"
// threads (built at the first request, without a bound on waiting requests) and is answered from there.
// The context must outlive every request.
platform::AssetHandler media_asset_protocol(MediaAssetContext context);

}  // namespace lorvane::gallery
