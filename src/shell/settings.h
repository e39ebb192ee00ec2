// AppSettings: the user's settings record, its defaults, and its JSON reading and writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace lorvane::shell {

// The 22 keys in declared order (the order of every written form and of the array form). An optional key
// that is not set is written as null. Default-constructed, every optional key is not set and the four
// required ones are empty; default_app_settings() gives the defaults.
struct AppSettings {
  std::optional<std::string> theme;
  bool is_sidebar_open = false;
  std::string layout_mode;
  std::string grid_size;
  std::string sort_by;
  std::optional<std::string> selected_folder;
  std::optional<std::vector<std::string>> selected_media_types;
  std::optional<std::vector<std::string>> selected_extensions;
  std::optional<bool> only_favorites;
  std::optional<bool> only_with_metadata;
  std::optional<bool> only_without_metadata;
  std::optional<std::uint32_t> max_dimension;
  std::optional<bool> quick_scan_on_startup;
  std::optional<bool> archive_default_comic_mode;
  std::optional<double> window_width;
  std::optional<double> window_height;
  std::optional<double> window_x;
  std::optional<double> window_y;
  std::optional<bool> is_maximized;
  std::optional<bool> disable_gpu;
  std::optional<bool> analysis_paused;
  std::optional<std::string> analysis_io_profile;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

AppSettings default_app_settings();

// Reads the record in either shape (object by name, array by position) from any source; found by the JSON
// module's record helpers.
Status read_into(json::Reader& reader, AppSettings& out);

// The record in a JSON text; a failure is the reader's message with " at line L column C".
Result<AppSettings> app_settings_from_text(std::string_view text);

// The record in a parsed value; a failure is the reader's message without position.
Result<AppSettings> app_settings_from_value(const json::Value& value);

// Pretty (the file form: two-space indent, no line break at the end) or compact (the command result).
std::string write_app_settings(const AppSettings& settings, json::Style style);

}  // namespace lorvane::shell
