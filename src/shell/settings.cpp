// The settings record's defaults, its reading rules in both shapes and its writers.
#include "shell/settings.h"

namespace lorvane::shell {
namespace {

using json::Missing;

// The fields in declared order, for reading in both shapes and for the written object alike. kDefault
// marks those whose absence is no error even in the array form.
const json::RecordType<AppSettings>& app_settings_type() {
  // Built once, on the first call, even when several threads arrive together; reading and writing
  // then share this one table. The place in the list is also the position in the array form, so a
  // field put in the middle shifts every later one: a new field before `grid_size` would make an
  // older array's fourth element be read as that field.
  static const json::RecordType<AppSettings> type(
      "AppSettings",
      {
          json::field<&AppSettings::theme>("theme", Missing::kDefault),
          json::field<&AppSettings::is_sidebar_open>("is_sidebar_open", Missing::kRequired),
          json::field<&AppSettings::layout_mode>("layout_mode", Missing::kRequired),
          json::field<&AppSettings::grid_size>("grid_size", Missing::kRequired),
          json::field<&AppSettings::sort_by>("sort_by", Missing::kRequired),
          json::field<&AppSettings::selected_folder>("selected_folder"),
          json::field<&AppSettings::selected_media_types>("selected_media_types"),
          json::field<&AppSettings::selected_extensions>("selected_extensions"),
          json::field<&AppSettings::only_favorites>("only_favorites"),
          json::field<&AppSettings::only_with_metadata>("only_with_metadata"),
          json::field<&AppSettings::only_without_metadata>("only_without_metadata"),
          json::field<&AppSettings::max_dimension>("max_dimension", Missing::kDefault),
          json::field<&AppSettings::quick_scan_on_startup>("quick_scan_on_startup"),
          json::field<&AppSettings::archive_default_comic_mode>("archive_default_comic_mode",
                                                                Missing::kDefault),
          json::field<&AppSettings::window_width>("window_width"),
          json::field<&AppSettings::window_height>("window_height"),
          json::field<&AppSettings::window_x>("window_x"),
          json::field<&AppSettings::window_y>("window_y"),
          json::field<&AppSettings::is_maximized>("is_maximized"),
          json::field<&AppSettings::disable_gpu>("disable_gpu"),
          json::field<&AppSettings::analysis_paused>("analysis_paused"),
          json::field<&AppSettings::analysis_io_profile>("analysis_io_profile", Missing::kDefault),
      });
  return type;
}

}  // namespace

// Six optional keys are not assigned and so stay unset: `selected_folder`, `selected_media_types`,
// `selected_extensions`, `max_dimension`, `window_x` and `window_y`. read_settings_file answers
// this record while no file exists, which makes it the stored side of the first save's merge.
AppSettings default_app_settings() {
  AppSettings settings;
  settings.theme = "dark";
  settings.is_sidebar_open = true;
  settings.layout_mode = "Tile";
  settings.grid_size = "medium";
  settings.sort_by = "date_desc";
  settings.only_favorites = false;
  settings.only_with_metadata = false;
  settings.only_without_metadata = false;
  settings.quick_scan_on_startup = true;
  settings.archive_default_comic_mode = false;
  // A first save that leaves out the window size therefore writes 1280 by 800, since
  // merge_settings falls back to these values.
  settings.window_width = 1280.0;
  settings.window_height = 800.0;
  settings.is_maximized = false;
  settings.disable_gpu = false;
  settings.analysis_paused = false;
  settings.analysis_io_profile = "mid";
  return settings;
}

// Must stay in the namespace of AppSettings, where argument-dependent lookup finds it. The text
// and value readers below both end up here, so they accept the same shapes and fields.
Status read_into(json::Reader& reader, AppSettings& out) {
  return json::read_record(reader, app_settings_type(), out);
}

Result<AppSettings> app_settings_from_text(std::string_view text) {
  return json::from_text<AppSettings>(text);
}

Result<AppSettings> app_settings_from_value(const json::Value& value) {
  return json::from_value<AppSettings>(value);
}

std::string write_app_settings(const AppSettings& settings, json::Style style) {
  std::string out;
  // Only a starting capacity; a longer record still grows the string. The pretty form gets more
  // room because a line break and two spaces before each of the 22 keys alone add 66 bytes.
  out.reserve(style == json::Style::kPretty ? 768 : 640);
  json::Writer w(out, style);
  app_settings_type().write(w, settings);
  return out;
}

}  // namespace lorvane::shell
