// MediaItem: the catalog item record that scans and the watcher hand to the store and that commands and
// events send to the page, with its JSON form and the reading of media-type columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "records/ai_metadata.h"
#include "records/media_type.h"

namespace lorvane {

// Analysis levels of `has_metadata`: below kParsedWithoutMetadata an item is pending analysis.
inline constexpr std::uint8_t kNotAnalysed = 0;
inline constexpr std::uint8_t kSizeKnown = 1;
inline constexpr std::uint8_t kParsedWithoutMetadata = 2;
inline constexpr std::uint8_t kMetadataStored = 3;

struct MediaItem {
  std::string id;
  std::string path;  // the folder, a separator and the file name
  std::string file_name;
  std::string directory;
  std::optional<std::int64_t> directory_id;  // absent until the record is in the catalog
  std::string extension;                     // without the dot, letter case as on disk
  MediaType media_type = MediaType::Other;
  std::uint64_t file_size = 0;
  std::int64_t created_at = 0;   // Unix seconds
  std::int64_t modified_at = 0;  // Unix seconds
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> duration_seconds;
  std::uint8_t has_metadata = kNotAnalysed;
  bool is_favorite = false;
  std::uint8_t rating = 0;
  std::optional<AiMetadata> metadata;
  // For entries inside a ZIP archive.
  std::optional<std::string> archive_path;
  std::optional<std::string> archive_entry;
  // For ZIP archives.
  std::optional<std::uint64_t> item_count;
  std::optional<MediaType> archive_cover_type;

  friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

// One object with the keys in field order: the first seventeen always (absent values and a non-finite
// duration as null), the four archive keys only when present.
void write_value(json::Writer& out, const MediaItem& item);
// The same record with `metadata` in place of the item's own: a list written item by item through one
// reused MediaItem hands each item's metadata from where it is kept instead of copying it in.
void write_media_item(json::Writer& out, const MediaItem& item, const std::optional<AiMetadata>& metadata);
std::string media_item_json(const MediaItem& item);
std::string media_items_json(const std::vector<MediaItem>& items);

// The MediaType of an `items.media_type` or `archive_cover_type` column: lower-cased, the five words and
// "zip" (an archive) give their types, any other text Other.
MediaType media_type_from_name(std::string_view name);

// A media type sent by the page: exactly one of the six lower-case words; any other value is refused. Written
// as its word.
Status read_into(json::Reader& r, MediaType& out);
void write_value(json::Writer& w, MediaType type);

}  // namespace lorvane
