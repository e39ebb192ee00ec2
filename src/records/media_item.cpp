// The JSON form of MediaItem and the reading of media-type columns.
#include "records/media_item.h"

#include <cmath>

#include "common/text.h"

namespace lorvane {

void write_media_item(const MediaItem& item, json::Writer& out) {
  out.begin_object();
  out.key("id");
  out.string(item.id);
  out.key("path");
  out.string(item.path);
  out.key("file_name");
  out.string(item.file_name);
  out.key("directory");
  out.string(item.directory);
  out.key("directory_id");
  out.optional(item.directory_id, [&](std::int64_t id) { out.i64(id); });
  out.key("extension");
  out.string(item.extension);
  out.key("media_type");
  out.string(media_type_name(item.media_type));
  out.key("file_size");
  out.u64(item.file_size);
  out.key("created_at");
  out.i64(item.created_at);
  out.key("modified_at");
  out.i64(item.modified_at);
  out.key("width");
  out.optional(item.width, [&](std::uint32_t w) { out.u64(w); });
  out.key("height");
  out.optional(item.height, [&](std::uint32_t h) { out.u64(h); });
  out.key("duration_seconds");
  out.optional(item.duration_seconds, [&](double d) { out.f64(d); });  // non-finite as null
  out.key("has_metadata");
  out.u64(item.has_metadata);
  out.key("is_favorite");
  out.boolean(item.is_favorite);
  out.key("rating");
  out.u64(item.rating);
  out.key("metadata");
  serialize_ai_metadata(item.metadata, out);
  if (item.archive_path) {
    out.key("archive_path");
    out.string(*item.archive_path);
  }
  if (item.archive_entry) {
    out.key("archive_entry");
    out.string(*item.archive_entry);
  }
  if (item.item_count) {
    out.key("item_count");
    out.u64(*item.item_count);
  }
  if (item.archive_cover_type) {
    out.key("archive_cover_type");
    out.string(media_type_name(*item.archive_cover_type));
  }
  out.end_object();
}

std::string media_item_json(const MediaItem& item) {
  std::string text;
  json::Writer out(text);
  write_media_item(item, out);
  return text;
}

std::string media_items_json(const std::vector<MediaItem>& items) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  for (const MediaItem& item : items) write_media_item(item, out);
  out.end_array();
  return text;
}

MediaType media_type_from_name(std::string_view name) {
  // The writers store the lower-case words, so the exact match answers almost every row.
  if (std::optional<MediaType> type = media_type_from_word(name)) return *type;
  std::string lower = text::to_lower(name);
  if (lower == "zip") return MediaType::Archive;
  return media_type_from_word(lower).value_or(MediaType::Other);
}

}  // namespace lorvane
