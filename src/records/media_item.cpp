// The JSON form of MediaItem and the reading of media-type columns.
#include "records/media_item.h"

#include "common/text.h"

namespace lorvane {

// Passes the item's own metadata on, so both entry points share one list of keys and cannot drift
// apart.
void write_value(json::Writer& out, const MediaItem& item) {
  write_media_item(out, item, item.metadata);
}

// `item.metadata` is ignored here even when it is set. `has_metadata` still comes from the item,
// so a caller passing separate metadata must keep that level in step with it.
void write_media_item(json::Writer& out, const MediaItem& item, const std::optional<AiMetadata>& metadata) {
  out.begin_object();
  out.member("id", item.id);
  out.member("path", item.path);
  out.member("file_name", item.file_name);
  out.member("directory", item.directory);
  out.member("directory_id", item.directory_id);
  out.member("extension", item.extension);
  out.member("media_type", media_type_name(item.media_type));
  out.member("file_size", item.file_size);
  out.member("created_at", item.created_at);
  out.member("modified_at", item.modified_at);
  out.member("width", item.width);
  out.member("height", item.height);
  out.member("duration_seconds", item.duration_seconds);  // non-finite as null
  out.member("has_metadata", item.has_metadata);
  out.member("is_favorite", item.is_favorite);
  out.member("rating", item.rating);
  out.member("metadata", metadata);
  // The archive keys are left out, not null, when absent.
  if (item.archive_path) out.member("archive_path", *item.archive_path);
  if (item.archive_entry) out.member("archive_entry", *item.archive_entry);
  // These tests ask whether a value is present, not whether it is zero: an item count of 0 is
  // still written as "item_count":0.
  if (item.item_count) out.member("item_count", *item.item_count);
  if (item.archive_cover_type) out.member("archive_cover_type", media_type_name(*item.archive_cover_type));
  out.end_object();
}

std::string media_item_json(const MediaItem& item) {
  return json::to_text(item);
}

std::string media_items_json(const std::vector<MediaItem>& items) {
  return json::to_text(items);
}

// Never fails, which suits stored rows. "image" returns from the first lookup, "Video" matches
// after lower-casing, "ZIP" becomes Archive, and an unknown word or empty text ends as Other.
MediaType media_type_from_name(std::string_view name) {
  // The writers store the lower-case words, so the exact match answers almost every row.
  if (std::optional<MediaType> type = media_type_from_word(name)) return *type;
  // Only text that missed the exact match pays for this copy. "zip" needs its own test because the
  // word for that type is "archive".
  std::string lower = text::to_lower(name);
  if (lower == "zip") return MediaType::Archive;
  return media_type_from_word(lower).value_or(MediaType::Other);
}

// Stricter than media_type_from_name: there is no lower-casing and no "zip", so "Image" is an
// error here instead of being accepted. `out` is assigned only after a match and keeps its old
// value on failure.
Status read_into(json::Reader& r, MediaType& out) {
  static constexpr std::string_view kWords = "one of `image`, `video`, `audio`, `text`, `archive`, `other`";
  std::string_view word;
  if (Status s = r.read_string(word, kWords); !s) return s;
  std::optional<MediaType> type = media_type_from_word(word);
  if (!type) return r.error(json::invalid_value_message(json::describe_string(word), kWords));
  out = *type;
  return {};
}

void write_value(json::Writer& w, MediaType type) {
  w.string(media_type_name(type));
}

}  // namespace lorvane
