// The promotion of a temporary preview to a watched folder without a second walk: the files the preview
// registered written with the folder's row, the folder's key moved from the temporary to the persistent
// set under the watch already in place, the preview ended, and the folder reported to the watcher so that
// what changed since the preview reaches the catalog.
//
// Thread-safety: holds the folder-operation lock for its whole run; under it RemovingFolders, the catalog
// connection, the watcher lock and the folder sets are taken in that order, each released before the next
// except the watcher lock, which is held across the catalog write so no registration changes the sets
// between their test and their change. Blocks: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::folder_tracking {

inline constexpr std::string_view kTempSessionChanged = "一時フォルダのセッションが変更されています";
inline constexpr std::string_view kTempScanStillRunning = "一時フォルダのスキャン完了後に再試行してください";
inline constexpr std::string_view kFolderMissingOrRemoving = "フォルダが存在しないか、削除処理中です";
inline constexpr std::string_view kOverlapsWatchedRow = "常設フォルダと重複しています";
inline constexpr std::string_view kNoPromotableTempFolder = "常設化できる一時フォルダが見つかりません";

// The catalog record of a file as it is now; none when it cannot be read, is empty or has no media type.
std::optional<MediaItem> scan_record_from_path(const std::string& path);

// promote_temp_folder: the number of records written, or the first refusal's text (nothing changed then).
Result<std::uint64_t> promote_temp_job(const commands::AppHandle& app, const std::string& folder_path,
                                       std::uint64_t generation);

}  // namespace lorvane::folder_tracking
