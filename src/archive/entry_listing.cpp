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

// What the listing takes from the session under its lock: the index (whose fixed parts are read without
// the lock afterwards) and a copy of its snapshots.
struct IndexCopy {
  std::shared_ptr<const ZipIndex> index;
  std::unordered_map<std::string, EntrySnapshot> snapshots;
};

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

MediaItem entry_item(const std::string& archive_text, const std::string& name, MediaType type,
                     std::uint64_t size, std::int64_t time) {
  MediaItem item;
  item.path.reserve(archive_text.size() + 1 + name.size());
  item.path.append(archive_text).append(":").append(name);
  item.id = md5_hex(item.path);
  const std::string_view file_name = entry_file_name(name);
  item.file_name = file_name.empty() ? name : std::string(file_name);
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) item.directory = name.substr(0, separator);
  item.extension = entry_extension(name).value_or(std::string());
  item.media_type = type;
  item.file_size = size;
  item.created_at = time;
  item.modified_at = time;
  item.has_metadata = kSizeKnown;
  item.archive_path = archive_text;
  item.archive_entry = name;
  return item;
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

Result<std::vector<MediaItem>> list_archive_items(const std::string& archive_path) {
  Result<std::shared_ptr<ArchiveSession>> found = archive_cache_get(archive_path);
  if (!found) return std::move(found).take_error();
  ArchiveSession& session = **found;

  // One lock period takes both what the enumeration reads and the snapshots as they are now.
  Result<IndexCopy> copy = with_index(session, [&](ZipIndex& index) -> Result<IndexCopy> {
    return IndexCopy{session.index, index.snapshots};
  });
  if (!copy) return std::move(copy).take_error();
  const ZipIndex& index = *copy->index;
  const ZipReader reader = index.reader;  // own read positions for the probes

  const std::string archive_text = text::decode_utf8_lossy(archive_path);
  const std::int64_t fallback_time = archive_time(*session.source);

  std::vector<MediaItem> items;
  items.reserve(index.entries.size());
  SizeTable sizes;
  SharedHeaderProbes probes(index);
  // The index holds exactly the records that open and pass the skip rules, by position.
  for (std::size_t position = 0; position < reader.record_count(); ++position) {
    const auto entry = index.entries.find(position);
    if (entry == index.entries.end()) continue;
    const ZipEntryInfo& info = entry->second;
    const MediaType type = entry_media_type(info.name);
    if (!is_listed_type(type)) continue;
    // A size the page cannot hold exactly (it keeps numbers as doubles) belongs to no real entry.
    if (info.size > kMaxListedEntrySize) continue;

    const ZipRecord& record = reader.record(position);
    MediaItem item =
        entry_item(archive_text, info.name, type, info.size,
                   dos_datetime_to_unix(record.dos_date, record.dos_time).value_or(fallback_time));
    MediaDimensions size;
    if (auto snapshot = copy->snapshots.find(info.name); snapshot != copy->snapshots.end()) {
      size = snapshot->second.dimensions;
      item.has_metadata = snapshot->second.metadata ? kMetadataStored : kParsedWithoutMetadata;
      item.metadata = std::move(snapshot->second.metadata);
    }
    if (!size.is_found() && (type == MediaType::Image || type == MediaType::Video)) {
      size = probes.probe(reader, position, type, info.size, item.extension);
    }
    if (size.is_found()) {
      item.width = size.width;
      item.height = size.height;
      sizes.insert_or_assign(info.name, std::pair(size.width, size.height));
    }
    items.push_back(std::move(item));
  }

  std::stable_sort(items.begin(), items.end(), [](const MediaItem& a, const MediaItem& b) {
    return text::natural_compare(*a.archive_entry, *b.archive_entry) < 0;
  });

  Status merged = with_index(session, [&](ZipIndex& live) -> Status {
    for (auto& [name, size] : sizes) live.dimensions.insert_or_assign(name, size);
    return {};
  });
  if (!merged) return std::move(merged).take_error();
  return items;
}

}  // namespace lorvane::archive
