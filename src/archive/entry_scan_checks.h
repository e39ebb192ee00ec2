// Whether an archive entry may be handed to the page as it is: a progressive JPEG whose scans the
// decoder refuses would hold the page's own decoder for minutes, so the archive-asset scheme refuses it
// instead, with or without a display copy asked for. The verdict is remembered by the entry's identity,
// which changes with its archive, so that an entry is walked once while its archive stays as it is.
#pragma once

#include <optional>
#include <string>

#include "archive/entry_ref.h"
#include "common/result.h"

namespace lorvane::archive {

// Why the entry is not to be served; nothing when it may be. Reads only the first bytes of an entry
// that is no progressive JPEG.
Result<std::optional<std::string>> entry_scan_refusal(const ArchiveEntryRef& entry);

}  // namespace lorvane::archive
