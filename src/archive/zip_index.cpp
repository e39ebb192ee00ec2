// open_zip_index, read_zip_entry and read_zip_entry_prefix.
#include "archive/zip_index.h"

#include <algorithm>

namespace lorvane::archive {
namespace {

// Sorts the media list stably by its reading order, with each entry's key computed once.
void sort_media(std::vector<ZipMediaEntry>& media) {
  // Pairs a key with its entry's place in the unsorted list. The sort then shifts these small
  // records instead of whole entries, and the lowercasing done for the cover test is not repeated
  // at every comparison.
  struct Keyed {
    MediaOrderKey key;
    std::size_t at;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(media.size());
  for (std::size_t i = 0; i < media.size(); ++i) keyed.push_back({media_order_key(media[i]), i});
  // Entries whose keys compare equal keep their archive order, because open_zip_index appends them
  // by rising position.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return media_order_before(a.key, b.key); });
  // Entries are moved only once the sort is over: the keys were built from views of their names,
  // and moving a short string moves its characters too.
  std::vector<ZipMediaEntry> sorted;
  sorted.reserve(media.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(media[k.at]));
  media = std::move(sorted);
}

// Kept entries grouped by a local header that more than one of them names.
std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> shared_local_headers(const ZipIndex& index) {
  // Sorting the pairs puts equal offsets side by side and orders positions within each offset,
  // whatever order the hash map yields. For example (0,0), (0,3), (90,1) gives one group, offset 0
  // with positions 0 and 3.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_offset;  // (offset, position)
  by_offset.reserve(index.entries.size());
  for (const auto& [position, info] : index.entries)
    by_offset.emplace_back(index.reader.record(static_cast<std::size_t>(position)).local_header_offset,
                           position);
  std::sort(by_offset.begin(), by_offset.end());
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> shared;
  for (std::size_t run = 0; run < by_offset.size();) {
    std::size_t end = run + 1;
    while (end < by_offset.size() && by_offset[end].first == by_offset[run].first) ++end;
    // A run of one is a header with a single owner and gets no group, so a lookup that finds
    // nothing means the header is not shared.
    if (end - run > 1) {
      std::vector<std::uint64_t>& positions = shared[by_offset[run].first];
      for (std::size_t i = run; i < end; ++i) positions.push_back(by_offset[i].second);
    }
    run = end;
  }
  return shared;
}

}  // namespace

std::string with_separator(std::string_view name, char from, char to) {
  std::string spelled(name);
  std::replace(spelled.begin(), spelled.end(), from, to);
  return spelled;
}

std::string snapshot_key(std::string_view name) {
  return with_separator(name, '\\', '/');
}

const EntrySnapshot* find_snapshot(const SnapshotMap& snapshots, const std::string& name) {
  const auto found =
      name.find('\\') == std::string::npos ? snapshots.find(name) : snapshots.find(snapshot_key(name));
  // The pointer is borrowed: it lasts only while the map, or another holder of the shared result,
  // keeps that result alive.
  return found == snapshots.end() ? nullptr : found->second.get();
}

Result<ZipIndex> open_zip_index(const std::string& path) {
  Result<std::shared_ptr<const ArchiveFile>> file = ArchiveFile::open(path);
  if (!file) return make_error("Failed to open zip file: " + file.error());
  Result<ZipReader> reader = ZipReader::open(std::move(file).value());
  if (!reader) return make_error("Invalid zip archive: " + reader.error());

  // Taken before the reader is moved into the index.
  const std::size_t count = reader->record_count();
  ZipIndex index{.path = path, .reader = std::move(reader).value()};
  index.entries.reserve(count);
  // Room for two spellings per record. A name mixing both separators can need three, and the map
  // then grows.
  index.positions.reserve(2 * count);
  auto media = std::make_shared<std::vector<ZipMediaEntry>>();
  bool any_audio = false;
  bool any_text = false;
  for (std::size_t position = 0; position < count; ++position) {
    // Opening serves only as a test here; the stream is dropped at once. Skipped records still use
    // up their number, so positions stay the reader's record numbers and may have gaps.
    if (!index.reader.open_entry(position)) continue;
    const ZipRecord& record = index.reader.record(position);
    std::string name = decode_zip_name(record);
    if (record.is_directory() || is_skipped_entry_name(name)) continue;

    // try_emplace never overwrites, so earlier records win. If record 0 is "a\b.png" it also
    // claims "a/b.png"; a later record really named "a/b.png" is then reachable by position only.
    index.positions.try_emplace(name, position);
    if (name.find('\\') != std::string::npos)
      index.positions.try_emplace(with_separator(name, '\\', '/'), position);
    if (name.find('/') != std::string::npos)
      index.positions.try_emplace(with_separator(name, '/', '\\'), position);

    // Two separate classifications follow: this one feeds the count and the audio and text
    // fallbacks, while media_list_kind decides what is listed. An audio entry is therefore counted
    // but never listed.
    const MediaType type = entry_media_type(name);
    if (type == MediaType::Image || type == MediaType::Video || type == MediaType::Audio ||
        type == MediaType::Text) {
      ++index.media_count;
      any_audio = any_audio || type == MediaType::Audio;
      any_text = any_text || type == MediaType::Text;
    }
    if (const std::optional<MediaListKind> kind = media_list_kind(name)) {
      media->push_back({name, position, *kind == MediaListKind::kImage});
    }
    // The name is moved away here, so this has to stay the last use of it in the loop.
    index.entries.emplace(position, ZipEntryInfo{std::move(name), record.uncompressed_size, record.crc32});
  }
  sort_media(*media);

  // Relies on the sort above: images come before videos, so a video in front means there is no
  // image at all. Audio outranks text, and with none of these the type stays kCoverNone.
  if (!media->empty()) {
    index.cover_type = media->front().is_image ? kCoverImage : kCoverVideo;
  } else if (any_audio) {
    index.cover_type = kCoverAudio;
  } else if (any_text) {
    index.cover_type = kCoverText;
  }
  index.media = std::move(media);
  // Needs both the filled entries and the reader in its final place, hence last.
  index.shared_local_headers = shared_local_headers(index);
  return index;
}

Result<std::string> read_zip_entry(const ZipReader& reader, std::uint64_t position, std::uint64_t limit) {
  // Checked at full 64-bit width before the cast below, which could otherwise cut a huge position
  // down to a valid one where size_t is narrower.
  if (position >= reader.record_count())
    return make_error("No entry at position " + std::to_string(position));
  Result<ZipEntryStream> stream = reader.open_entry(static_cast<std::size_t>(position));
  if (!stream) return std::move(stream).take_error();
  return read_whole_entry(*stream, limit);
}

Result<std::string> read_zip_entry_prefix(const ZipReader& reader, std::uint64_t position,
                                          std::size_t count) {
  if (position >= reader.record_count())
    return make_error("No entry at position " + std::to_string(position));
  Result<ZipEntryStream> stream = reader.open_entry(static_cast<std::size_t>(position));
  if (!stream) return std::move(stream).take_error();
  // With a count of 4096, an entry declaring 4096 bytes is read whole and one declaring 4097 goes
  // through the prefix read.
  if (stream->declared_size() <= count) return read_whole_entry(*stream, count);
  return read_entry_prefix(*stream, count);
}

}  // namespace lorvane::archive
