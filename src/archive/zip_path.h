// Recognising ZIP archives by their file names.
#pragma once

#include <string_view>

namespace lorvane::archive {

// The file name's extension (common/path_keys: extension_text), ASCII-lower-cased, is "zip".
bool is_zip_path(std::string_view path);

}  // namespace lorvane::archive
