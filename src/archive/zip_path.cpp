// is_zip_path.
#include "archive/zip_path.h"

#include "common/path_keys.h"
#include "common/text.h"

namespace lorvane::archive {

bool is_zip_path(std::string_view path) {
  std::optional<std::string_view> extension = extension_text(path);
  return extension && extension->size() == 3 && text::ascii_lower(*extension) == "zip";
}

}  // namespace lorvane::archive
