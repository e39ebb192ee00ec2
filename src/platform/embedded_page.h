// The page built into the executable: its files by path, decompressed once on first use.
//
// The bytes come from the `lorvane_page` target (the built page, packed and linked in at build time); a
// program built without it has no page and every lookup answers nothing.
#pragma once

#include <optional>
#include <string_view>

namespace lorvane::platform {

// One file of the embedded page. The views stay valid until the process ends.
struct EmbeddedPageFile {
  std::string_view content_type;
  std::string_view bytes;
};

// The file at `path` below the page root ("index.html", "assets/index-1a2b.js"); "" and "/" name
// "index.html" and a leading "/" is ignored. Thread-safe; the first call decompresses the pack.
std::optional<EmbeddedPageFile> find_page_file(std::string_view path);

}  // namespace lorvane::platform
