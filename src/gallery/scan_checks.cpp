/*
 * Judges from a file's bytes whether it may be served and keeps the answer by path. The first
 * three bytes are tested before anything else, so a file that is no JPEG never reaches the map.
 * For a JPEG, a verdict with the same size and modification time is reused; otherwise the file is
 * fed piecewise to the check and the outcome stored. The map is used only under its mutex, which
 * is free while the file is read, so two threads may walk one file at once.
 */
#include "gallery/scan_checks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "common/lru.h"
#include "images/picture_heads.h"

namespace lorvane::gallery {
namespace {

struct Verdict {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::optional<std::string> refusal;
};

// As many as the item path cache holds paths.
constexpr std::size_t kRememberedVerdicts = 4096;
constexpr std::size_t kPieceBytes = 64 * 1024;

std::mutex& verdicts_mutex() {
  static std::mutex mutex;
  return mutex;
}

LruMap<std::string, Verdict>& verdicts() {
  // Never deleted, so no destructor at exit can pull the map from under a running thread.
  static auto* map = new LruMap<std::string, Verdict>(kRememberedVerdicts);
  return *map;
}

std::int64_t modified_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

std::optional<std::string> file_scan_refusal(int fd, const std::string& path, const struct stat& info) {
  const auto size = static_cast<std::uint64_t>(info.st_size);
  char signature[3];
  if (::pread(fd, signature, sizeof signature, 0) != static_cast<ssize_t>(sizeof signature))
    return std::nullopt;
  images::ScanCheck check;
  if (!check.feed(std::string_view(signature, sizeof signature))) return std::nullopt;  // no JPEG
  {
    std::lock_guard lock(verdicts_mutex());
    if (const Verdict* known = verdicts().get(path);
        known && known->size == size && known->modified_ns == modified_ns(info))
      return known->refusal;
  }
  std::string piece(kPieceBytes, '\0');
  // The signature was fed already, so the walk goes on at byte 3.
  for (std::uint64_t at = sizeof signature; at < size;) {
    const ssize_t got = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += static_cast<std::uint64_t>(got);
    if (!check.feed(std::string_view(piece.data(), static_cast<std::size_t>(got)))) break;
  }
  std::optional<std::string> refusal;
  if (std::optional<std::string_view> refused = check.refusal()) refusal = std::string(*refused);
  std::lock_guard lock(verdicts_mutex());
  verdicts().put(path, Verdict{size, modified_ns(info), refusal});
  return refusal;
}

}  // namespace lorvane::gallery
