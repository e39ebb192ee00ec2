// ReadingHistory and ComicSpreadOffset: the reading state of one history key (an archive, one folder inside
// it, or a plain list of pictures), with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace lorvane {

// How the comic reader pairs pages into spreads. Only the page interprets it; keys the back end does not
// know (`outer_cover`, `outer_cover_swapped`, …) are kept as they came, in byte order of their names.
struct ComicSpreadOffset {
  std::uint32_t version = 1;
  std::vector<std::string> blank_before;  // page keys that get a blank page before them
  bool blank_before_first = false;
  json::Object other;

  friend bool operator==(const ComicSpreadOffset&, const ComicSpreadOffset&) = default;
};

// An object with `version` (u32) and `blank_before` (strings) required, `blank_before_first` a boolean
// defaulting to false, any other key held as its value; a known key given twice fails naming it.
Status read_into(json::Reader& r, ComicSpreadOffset& out);
// Compact: version, blank_before, blank_before_first, then the other keys in byte order.
void write_value(json::Writer& w, const ComicSpreadOffset& offset);
// The column text form: the object with white space around it and nothing after it.
Result<ComicSpreadOffset> parse_spread_offset(std::string_view text);

struct ReadingHistory {
  std::string archive_path;  // the history key
  std::uint64_t last_page = 0;
  std::uint64_t total_pages = 0;
  float progress_percent = 0;
  std::string reading_direction;  // "right_to_left" or "left_to_right"
  std::optional<ComicSpreadOffset> spread_offset;
  std::optional<std::string> last_read_at;  // never stored from input
  std::optional<std::string> last_subfolder;
  std::optional<std::string> sort_by;
  std::optional<std::vector<std::string>> filter_extensions;
  std::optional<std::uint32_t> max_dimension;
  std::optional<bool> has_ai_metadata;

  friend bool operator==(const ReadingHistory&, const ReadingHistory&) = default;
};

// The first five keys required, the rest absent when missing or null; unknown keys ignored.
Status read_into(json::Reader& r, ReadingHistory& out);
// Absent optional fields are left out of the object.
void write_value(json::Writer& w, const ReadingHistory& history);

// A stored extension filter: a JSON array of strings, else absent (never an error).
std::optional<std::vector<std::string>> parse_filter_extensions(std::string_view text);

}  // namespace lorvane
