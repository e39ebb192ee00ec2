// Whether an item file may be handed to the page as it is: a progressive JPEG whose scans the decoder
// refuses would hold the page's own decoder for minutes, so the lor-asset scheme refuses it instead. The
// verdict is remembered by the file's path and stamp (size and modification time), so that a file is
// walked once, not at every request.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace lorvane::gallery {

// Why the open file `fd` at `path`, whose status is `info`, is not to be served; nothing when it may be.
// Reads only the first bytes of a file that is no progressive JPEG. A read error counts as nothing to
// refuse: the response's own read reports it.
std::optional<std::string> file_scan_refusal(int fd, const std::string& path, const struct stat& info);

}  // namespace lorvane::gallery
