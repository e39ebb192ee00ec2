// The families of lower-cased extensions by which the probes choose a reader.
#pragma once

#include <initializer_list>
#include <string_view>

namespace lorvane::readers {

inline bool is_one_of(std::string_view extension, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (extension == word) return true;
  }
  return false;
}

inline bool is_mp4_extension(std::string_view e) {
  return is_one_of(e, {"mp4", "mov", "m4v"});
}
inline bool is_matroska_extension(std::string_view e) {
  return is_one_of(e, {"mkv", "webm"});
}
inline bool is_jpeg_extension(std::string_view e) {
  return is_one_of(e, {"jpg", "jpeg"});
}
// Text kinds the probes read; log and csv are catalogued as text but carry no metadata.
inline bool is_probed_text_extension(std::string_view e) {
  return is_one_of(e, {"txt", "yml", "json", "yaml", "md"});
}

}  // namespace lorvane::readers
