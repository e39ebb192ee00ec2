// list_archive_items and the DOS time conversion of entry times.
#include "archive/entry_listing.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/sessions.h"
#include "archive/zip_names.h"
#include "common/md5.h"
#include "common/natural_order.h"
#include "common/text.h"
#include "common/time.h"
#include "metadata/readers/buffer.h"

namespace lorvane::archive {
namespace {

// Seconds from 1601-01-01 (the origin of FileIdentity::last_write) to 1970-01-01.
constexpr std::int64_t kSeconds1601To1970 = 11644473600;

using SizeTable = std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

bool is_listed_type(MediaType type) {
  return type == MediaType::Image || type == MediaType::Video || type == MediaType::Audio ||
         type == MediaType::Text;
}

// The archive's own last-write time, for entries without a valid DOS time; the current time for a file
// dated before 1970.
std::int64_t archive_time(const ArchiveSource& source) {
  const auto seconds =
      static_cast<std::int64_t>(source.identity.last_write / 10'000'000ull) - kSeconds1601To1970;
  return seconds >= 0 ? seconds : unix_seconds_now();
}

MediaDimensions probe_size(const ZipReader& reader, std::size_t position, std::size_t length,
                           const std::string& extension) {
  Result<ZipEntryStream> stream = reader.open_entry(position);
  if (!stream) return {};
  const std::string head = read_entry_prefix(*stream, length);
  return dimensions_from_buffer(head, extension);
}

// The probes of records that share their local header with another record: each distinct header is
// decompressed once however many records point at it (an archive can hold a million records over one
// entry). Records with headers of their own, the usual case, are probed without being remembered.
class SharedHeaderProbes {
 public:
  explicit SharedHeaderProbes(const ZipIndex& index) : shared_(index.shared_local_headers) {}

  MediaDimensions probe(const ZipReader& reader, std::size_t position, MediaType type, std::uint64_t size,
                        const std::string& extension) {
    const std::size_t limit = type == MediaType::Image ? kImageSizeProbeBytes : kVideoSizeProbeBytes;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
    const std::uint64_t offset = reader.record(position).local_header_offset;
    if (!shared_.contains(offset)) return probe_size(reader, position, length, extension);
    // Another record's probe is reused only when it read the same length with the same extension.
    auto [known, inserted] = probed_.try_emplace(offset);
    if (!inserted && known->second.length == length && known->second.extension == extension)
      return known->second.dimensions;
    const MediaDimensions found = probe_size(reader, position, length, extension);
    if (inserted) known->second = Probe{length, extension, found};
    return found;
  }

 private:
  struct Probe {
    std::size_t length = 0;
    std::string extension;
    MediaDimensions dimensions;
  };
  const std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>& shared_;
  std::unordered_map<std::uint64_t, Probe> probed_;
};

// The answer's bytes per entry besides its names and its archive path: the keys, the id, the numbers and
// a little more; an estimate to reserve once, so that a large answer is not copied as it grows.
constexpr std::size_t kItemJsonBytes = 400;
// A metadata record's bytes besides its texts: its keys, numbers and the LoRAs' weights.
constexpr std::size_t kMetadataJsonBytes = 400;
constexpr std::size_t kLoraJsonBytes = 48;

// About the JSON length of a metadata record: its texts with a quarter more for the escapes that a
// workflow's quotes take, and its keys and numbers.
std::size_t metadata_json_estimate(const AiMetadata& metadata) {
  const auto text = [](const std::optional<std::string>& field) { return field ? field->size() : 0; };
  std::size_t texts = metadata.tool_type.size() + text(metadata.positive_prompt) +
                      text(metadata.negative_prompt) + text(metadata.model_name) + text(metadata.sampler) +
                      text(metadata.raw_workflow_json) + text(metadata.raw_parameters_text);
  for (const std::string& tag : metadata.tags) texts += tag.size() + 3;
  std::size_t loras = 0;
  for (const LoraInfo& lora : metadata.loras) loras += lora.name.size() + kLoraJsonBytes;
  return texts + texts / 4 + loras + kMetadataJsonBytes;
}

void assign(std::optional<std::string>& field, std::string_view text) {
  if (!field) field.emplace();
  field->assign(text);
}

}  // namespace

std::optional<std::int64_t> dos_datetime_to_unix(std::uint16_t dos_date, std::uint16_t dos_time) {
  const int year = 1980 + (dos_date >> 9);
  const unsigned month = (dos_date >> 5) & 0x0F;
  const unsigned day = dos_date & 0x1F;
  const unsigned hour = dos_time >> 11;
  const unsigned minute = (dos_time >> 5) & 0x3F;
  const unsigned half_seconds = dos_time & 0x1F;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || half_seconds > 29) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + half_seconds * 2;
}

std::uint8_t ListedEntry::level() const {
  if (snapshot == nullptr) return kSizeKnown;
  return snapshot->metadata ? kMetadataStored : kParsedWithoutMetadata;
}

Result<ArchiveListing> list_archive_entries(const std::string& archive_path) {
  Result<std::shared_ptr<ArchiveSession>> found = archive_cache_get(archive_path);
  if (!found) return std::move(found).take_error();
  ArchiveSession& session = **found;

  ArchiveListing listing;
  // One lock period takes both what the enumeration reads and the snapshots as they are now: references
  // to the session's results, which stay as they are however the session's map changes afterwards.
  Status taken = with_index(session, [&](ZipIndex& index) -> Status {
    listing.index = session.index;
    listing.snapshots = index.snapshots;
    return {};
  });
  if (!taken) return std::move(taken).take_error();
  const ZipIndex& index = *listing.index;
  const ZipReader reader = index.reader;  // own read positions for the probes

  listing.archive_text = text::decode_utf8_lossy(archive_path);
  const std::int64_t fallback_time = archive_time(*session.source);

  listing.entries.reserve(index.entries.size());
  SizeTable sizes;
  SharedHeaderProbes probes(index);
  // The index holds exactly the records that open and pass the skip rules, by position.
  for (std::size_t position = 0; position < reader.record_count(); ++position) {
    const auto found_entry = index.entries.find(position);
    if (found_entry == index.entries.end()) continue;
    const ZipEntryInfo& info = found_entry->second;
    const MediaType type = entry_media_type(info.name);
    if (!is_listed_type(type)) continue;
    // A size the page cannot hold exactly (it keeps numbers as doubles) belongs to no real entry.
    if (info.size > kMaxListedEntrySize) continue;

    const ZipRecord& record = reader.record(position);
    ListedEntry entry;
    entry.name = info.name;
    entry.type = type;
    entry.size = info.size;
    entry.time = dos_datetime_to_unix(record.dos_date, record.dos_time).value_or(fallback_time);
    if (const EntrySnapshot* snapshot = find_snapshot(listing.snapshots, info.name)) {
      entry.snapshot = snapshot;
      entry.dimensions = snapshot->dimensions;
    }
    if (!entry.dimensions.is_found() && (type == MediaType::Image || type == MediaType::Video)) {
      entry.dimensions =
          probes.probe(reader, position, type, info.size, entry_extension(info.name).value_or(std::string()));
    }
    if (entry.dimensions.is_found())
      sizes.insert_or_assign(info.name, std::pair(entry.dimensions.width, entry.dimensions.height));
    listing.entries.push_back(entry);
  }

  std::stable_sort(
      listing.entries.begin(), listing.entries.end(),
      [](const ListedEntry& a, const ListedEntry& b) { return text::natural_compare(a.name, b.name) < 0; });

  Status merged = with_index(session, [&](ZipIndex& live) -> Status {
    for (auto& [name, size] : sizes) live.dimensions.insert_or_assign(name, size);
    return {};
  });
  if (!merged) return std::move(merged).take_error();
  return listing;
}

void fill_entry_item(const ArchiveListing& listing, const ListedEntry& entry, MediaItem& item) {
  const std::string_view name = entry.name;
  item.path.assign(listing.archive_text).append(":").append(name);
  char id[32];
  md5_hex_into(item.path, id);
  item.id.assign(id, sizeof id);
  const std::string_view file_name = entry_file_name(name);
  item.file_name.assign(file_name.empty() ? name : file_name);
  const std::size_t separator = name.find_last_of("/\\");
  item.directory.assign(separator == std::string_view::npos ? std::string_view() : name.substr(0, separator));
  item.directory_id.reset();
  item.extension = entry_extension(name).value_or(std::string());
  item.media_type = entry.type;
  item.file_size = entry.size;
  item.created_at = entry.time;
  item.modified_at = entry.time;
  item.width.reset();
  item.height.reset();
  if (entry.dimensions.is_found()) {
    item.width = entry.dimensions.width;
    item.height = entry.dimensions.height;
  }
  item.duration_seconds.reset();
  item.has_metadata = entry.level();
  item.is_favorite = false;
  item.rating = 0;
  item.metadata.reset();
  assign(item.archive_path, listing.archive_text);
  assign(item.archive_entry, name);
  item.item_count.reset();
  item.archive_cover_type.reset();
}

void write_value(json::Writer& out, const ArchiveListing& listing) {
  static const std::optional<AiMetadata> kNoMetadata;
  MediaItem item;
  out.begin_array();
  for (const ListedEntry& entry : listing.entries) {
    fill_entry_item(listing, entry, item);
    write_media_item(out, item, entry.snapshot != nullptr ? entry.snapshot->metadata : kNoMetadata);
  }
  out.end_array();
}

std::size_t listing_json_estimate(const ArchiveListing& listing) {
  std::size_t names = 0;
  std::size_t metadata = 0;
  for (const ListedEntry& entry : listing.entries) {
    names += entry.name.size();
    if (entry.snapshot != nullptr && entry.snapshot->metadata)
      metadata += metadata_json_estimate(*entry.snapshot->metadata);
  }
  return listing.entries.size() * (kItemJsonBytes + 2 * listing.archive_text.size()) + 3 * names + metadata;
}

Result<std::vector<MediaItem>> list_archive_items(const std::string& archive_path) {
  Result<ArchiveListing> listing = list_archive_entries(archive_path);
  if (!listing) return std::move(listing).take_error();
  std::vector<MediaItem> items(listing->entries.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ListedEntry& entry = listing->entries[i];
    fill_entry_item(*listing, entry, items[i]);
    if (entry.snapshot != nullptr) items[i].metadata = entry.snapshot->metadata;
  }
  return items;
}

}  // namespace lorvane::archive
