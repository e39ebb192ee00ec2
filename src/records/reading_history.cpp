// The JSON forms of ReadingHistory and ComicSpreadOffset.
#include "records/reading_history.h"

#include <utility>

namespace lorvane {
namespace {

// Drives reading only. write_value for ReadingHistory names its keys by hand, so a new field has
// to be added in both places or it will be read but never written.
const json::RecordType<ReadingHistory>& history_type() {
  using json::field;
  using json::Missing;
  static const json::RecordType<ReadingHistory> type(
      "ReadingHistory",
      {field<&ReadingHistory::archive_path>("archive_path", Missing::kRequired),
       field<&ReadingHistory::last_page>("last_page", Missing::kRequired),
       field<&ReadingHistory::total_pages>("total_pages", Missing::kRequired),
       field<&ReadingHistory::progress_percent>("progress_percent", Missing::kRequired),
       field<&ReadingHistory::reading_direction>("reading_direction", Missing::kRequired),
       field<&ReadingHistory::spread_offset>("spread_offset"),
       field<&ReadingHistory::last_read_at>("last_read_at"),
       field<&ReadingHistory::last_subfolder>("last_subfolder"), field<&ReadingHistory::sort_by>("sort_by"),
       field<&ReadingHistory::filter_extensions>("filter_extensions"),
       field<&ReadingHistory::max_dimension>("max_dimension"),
       field<&ReadingHistory::has_ai_metadata>("has_ai_metadata")},
      json::Shapes::kObject);
  return type;
}

template <typename T>
void optional_member(json::Writer& w, std::string_view key, const std::optional<T>& value) {
  // Tests presence, not value: a has_ai_metadata of false or an empty filter list is still
  // written, and only an empty optional drops its key.
  if (value) w.member(key, *value);
}

}  // namespace

Status read_into(json::Reader& r, ComicSpreadOffset& out) {
  if (Status s = r.begin_object("struct ComicSpreadOffset"); !s) return s;
  // Clears what the caller's object held. Otherwise keys from an earlier read would survive in
  // `other`, and a missing blank_before_first would keep its old value.
  out = ComicSpreadOffset{};
  // Separate flags are needed because the values cannot show what was sent: version is 1 both by
  // default and when the text says 1.
  bool seen_version = false, seen_blank_before = false, seen_first = false;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (Status s = r.next_key(more, key); !s) return s;
    if (!more) break;
    // The chosen pointer does two jobs: it identifies which known key this is, and it marks where
    // to record that the key has appeared. Null means an unknown key.
    bool* seen = key == "version"              ? &seen_version
                 : key == "blank_before"       ? &seen_blank_before
                 : key == "blank_before_first" ? &seen_first
                                               : nullptr;
    if (seen == nullptr) {
      // `key` is only a view obtained from the reader, so the name is copied before reading the
      // value moves the reader on.
      std::string name(key);
      json::Value value;
      if (Status s = r.read_value(value); !s) return s;
      // A repeated unknown key does not fail, and the last value wins:
      // {"version":1,"blank_before":[],"x":1,"x":2} keeps x as 2.
      out.other.insert_or_assign(std::move(name), std::move(value));
      continue;
    }
    if (*seen) return r.error(json::duplicate_field_message(key));
    *seen = true;
    // Unknown keys have already left through `continue`, so the last branch can only be
    // blank_before_first.
    Status s = seen == &seen_version        ? json::read_into(r, out.version)
               : seen == &seen_blank_before ? json::read_into(r, out.blank_before)
                                            : json::read_into(r, out.blank_before_first);
    if (!s) return s;
  }
  // Checked after the closing brace because keys may come in any order. An empty object reports
  // "version" first; blank_before_first has no check and stays false when missing.
  if (!seen_version) return r.error(json::missing_field_message("version"));
  if (!seen_blank_before) return r.error(json::missing_field_message("blank_before"));
  return {};
}

void write_value(json::Writer& w, const ComicSpreadOffset& offset) {
  w.begin_object();
  w.member("version", offset.version);
  w.member("blank_before", offset.blank_before);
  w.member("blank_before_first", offset.blank_before_first);
  // read_into never puts the three known names into `other`, so an offset that came from it is
  // written without duplicate keys. Code that fills `other` directly must keep to that as well.
  for (const json::Member& member : offset.other) w.member(member.key, member.value);
  w.end_object();
}

Result<ComicSpreadOffset> parse_spread_offset(std::string_view text) {
  return json::from_text<ComicSpreadOffset>(text);
}

Status read_into(json::Reader& r, ReadingHistory& out) {
  // Starts from defaults, so optional fields missing from the text end up empty, not left over
  // from the object's earlier contents.
  out = ReadingHistory{};
  return json::read_record(r, history_type(), out);
}

// The first five keys are written even when zero or empty, because the reader requires them;
// leaving one out would make the text unreadable here.
void write_value(json::Writer& w, const ReadingHistory& history) {
  w.begin_object();
  w.member("archive_path", history.archive_path);
  w.member("last_page", history.last_page);
  w.member("total_pages", history.total_pages);
  w.member("progress_percent", history.progress_percent);
  w.member("reading_direction", history.reading_direction);
  optional_member(w, "spread_offset", history.spread_offset);
  optional_member(w, "last_read_at", history.last_read_at);
  optional_member(w, "last_subfolder", history.last_subfolder);
  optional_member(w, "sort_by", history.sort_by);
  optional_member(w, "filter_extensions", history.filter_extensions);
  optional_member(w, "max_dimension", history.max_dimension);
  optional_member(w, "has_ai_metadata", history.has_ai_metadata);
  w.end_object();
}

// The parse error is dropped, so malformed text looks the same as no filter. "[]" is different: it
// gives a list that is present but empty.
std::optional<std::vector<std::string>> parse_filter_extensions(std::string_view text) {
  Result<std::vector<std::string>> list = json::from_text<std::vector<std::string>>(text);
  if (!list) return std::nullopt;
  return std::move(list).value();
}

}  // namespace lorvane
