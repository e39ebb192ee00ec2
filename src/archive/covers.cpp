// Fingerprint, entry identity, cover candidates, targets and preview names.
#include "archive/covers.h"

#include <algorithm>

#include "archive/zip_names.h"
#include "archive/zip_path.h"
#include "common/json.h"
#include "common/md5.h"
#include "metadata/probe.h"
#include "metadata/readers/buffer.h"
#include "metadata/readers/image_format.h"

namespace lorvane::archive {
namespace {

// Functions that take an archive path start here, getting the session and its published index
// together and then working from that index. The costly results, the fingerprint and the cover
// candidates, are kept in the session and reused by later calls. A result taken from the index or
// the session goes out only after the source has been re-validated, so a file that changed
// meanwhile gives an error and not stale data. Cover order links the rest: record fields, n-th
// cover lookups and preview names all read the one candidate list.
Result<std::shared_ptr<ArchiveSession>> session_for(const std::string& archive_path, ZipIndexView& view) {
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
  if (!session) return session;
  Result<ZipIndexView> published = session_view(**session);
  if (!published) return std::move(published).take_error();
  view = std::move(published).value();
  return session;
}

// Reads the first bytes of one picture and judges its size; a picture that cannot be opened is taken as
// good, since nothing says it is small.
bool probe_is_small(const ZipReader& reader, const ZipMediaEntry& entry, std::uint64_t declared_size) {
  Result<ZipEntryStream> stream = reader.open_entry(static_cast<std::size_t>(entry.position));
  if (!stream) return false;
  const std::string head = read_entry_prefix(
      *stream, static_cast<std::size_t>(std::min<std::uint64_t>(declared_size, kCoverProbeBytes)));
  const ImageFormat format = sniff_image_format(head);
  const MediaDimensions size =
      format != ImageFormat::Unrecognised
          ? image_size_from_header(head, format)
          : video_size_from_buffer(head, entry_extension(entry.name).value_or(std::string()));
  return is_small_cover(size, declared_size);
}

// Puts each media entry into exactly one of four lists and joins them, so the result holds every
// media name once, in index order within each list.
CoverCandidates choose_covers(const ZipIndex& view) {
  const ZipReader reader = view.reader;  // own read positions
  std::vector<std::string> good, unprobed, videos, small;
  std::size_t probes = 0;
  for (const ZipMediaEntry& entry : *view.media) {
    if (!entry.is_image) {
      videos.push_back(entry.name);
    } else if (good.size() >= kEnoughGoodCovers || probes >= kMaxCoverProbes) {
      // Past either limit pictures are no longer opened, and they rank above the ones known to be
      // small. With 40 small pictures, 30 are probed and the last 10 come first in the result.
      unprobed.push_back(entry.name);
    } else {
      ++probes;
      auto info = view.entries.find(entry.position);
      // An entry without a record counts as 0 bytes, so if it opens but no dimensions are found it
      // is judged small.
      const std::uint64_t declared = info == view.entries.end() ? 0 : info->second.size;
      (probe_is_small(reader, entry, declared) ? small : good).push_back(entry.name);
    }
  }
  CoverCandidates covers;
  // The type has to describe the first name of the joined list, so these tests follow the same
  // order as the join below. Small pictures decide it only when there is no video either.
  if (!good.empty() || !unprobed.empty()) {
    covers.cover_type = kCoverImage;
  } else if (!videos.empty()) {
    covers.cover_type = kCoverVideo;
  } else if (!small.empty()) {
    covers.cover_type = kCoverImage;
  } else {
    covers.cover_type = view.cover_type;
  }
  covers.names.reserve(view.media->size());
  // This order is what a cover index means: index 0 is the first good picture if there is one.
  for (std::vector<std::string>* list : {&good, &unprobed, &videos, &small})
    for (std::string& name : *list) covers.names.push_back(std::move(name));
  return covers;
}

}  // namespace

std::vector<const ZipEntryInfo*> entries_in_fingerprint_order(const ZipIndex& index) {
  std::vector<const ZipEntryInfo*> sorted;
  sorted.reserve(index.entries.size());
  for (const auto& [position, info] : index.entries) sorted.push_back(&info);
  // Comparing CRC-32 and size after the name keeps the order independent of how the map iterates.
  // Entries equal in all three may land either way round, which leaves the fingerprint text the
  // same.
  std::sort(sorted.begin(), sorted.end(), [](const ZipEntryInfo* a, const ZipEntryInfo* b) {
    return std::tie(a->name, a->crc32, a->size) < std::tie(b->name, b->crc32, b->size);
  });
  return sorted;
}

// Stored entry results are looked up by the hash of this text, so changing a single byte of the
// format makes them unreachable. An entry with CRC-32 7 and size 42 ends in ",7,42]", and an index
// without entries gives "[]".
std::string fingerprint_text(const ZipIndex& index) {
  std::string text = "[";
  for (const ZipEntryInfo* info : entries_in_fingerprint_order(index)) {
    if (text.size() > 1) text.push_back(',');
    text.push_back('[');
    json::append_string(text, info->name);
    text += "," + std::to_string(info->crc32) + "," + std::to_string(info->size) + "]";
  }
  text.push_back(']');
  return text;
}

Result<ArchiveFingerprint> archive_fingerprint(const std::string& archive_path) {
  ZipIndexView view;
  Result<std::shared_ptr<ArchiveSession>> session = session_for(archive_path, view);
  if (!session) return std::move(session).take_error();
  ArchiveSession& s = **session;
  std::shared_ptr<const std::string> fingerprint = s.fingerprint.get();
  if (!fingerprint) fingerprint = s.fingerprint.set(md5_hex(fingerprint_text(*view)));
  if (Status valid = revalidate_archive_source(*s.source); !valid) return std::move(valid).take_error();
  return ArchiveFingerprint{*fingerprint, s.source->source_version()};
}

std::uint64_t entry_id_hash(const ArchiveSource& source, std::uint64_t position, std::uint32_t crc32,
                            std::string_view name) {
  // The version is written as a signed number, so one of 2^63 or more appears negative. The name
  // goes last, where colons inside it cannot be confused with the separators: "5:2:77:a.jpg".
  std::string text = std::to_string(static_cast<std::int64_t>(source.source_version()));
  text += ":" + std::to_string(position) + ":" + std::to_string(crc32) + ":";
  text += name;
  return md5_u64(text);
}

bool is_small_cover(const MediaDimensions& size, std::uint64_t declared_size) {
  // Without dimensions the declared size decides: 2047 bytes is small, 2048 is not.
  if (!size.is_found()) return declared_size < 2048;
  // One side under 120 is enough, so 119x4000 is small. From 120 up both sides must be under 150:
  // 140x140 is small, 140x150 is not.
  return size.width < 120 || size.height < 120 || (size.width < 150 && size.height < 150);
}

Result<std::shared_ptr<const CoverCandidates>> build_cover_candidates(ArchiveSession& session) {
  if (std::shared_ptr<const CoverCandidates> covers = session.covers.get()) {
    if (Status valid = revalidate_archive_source(*session.source); !valid)
      return std::move(valid).take_error();
    return covers;
  }
  Result<ZipIndexView> view = session_view(session);
  if (!view) return std::move(view).take_error();
  // Held while the pictures are probed, so concurrent callers wait for one build instead of each
  // reading the archive. The second look at the session finds what another thread built during the
  // wait.
  std::lock_guard building(session.cover_build_lock);
  std::shared_ptr<const CoverCandidates> covers = session.covers.get();
  if (!covers) {
    CoverCandidates chosen = choose_covers(**view);
    // Checked before storing, so candidates probed from a file that has since changed never reach
    // the session.
    if (Status valid = revalidate_archive_source(*session.source); !valid)
      return std::move(valid).take_error();
    return session.covers.set(std::move(chosen));
  }
  if (Status valid = revalidate_archive_source(*session.source); !valid) return std::move(valid).take_error();
  return covers;
}

Result<ArchiveCoverInfo> archive_cover_info(const std::string& archive_path) {
  ZipIndexView view;
  Result<std::shared_ptr<ArchiveSession>> session = session_for(archive_path, view);
  if (!session) return std::move(session).take_error();
  Result<std::shared_ptr<const CoverCandidates>> covers = build_cover_candidates(**session);
  if (!covers) return std::move(covers).take_error();
  return ArchiveCoverInfo{view->media_count, (*covers)->cover_type};
}

void set_archive_record_fields(MediaItem& record, const std::string& archive_path) {
  record.item_count = 0;
  record.archive_cover_type.reset();
  if (!is_zip_path(archive_path)) return;
  Result<ArchiveCoverInfo> cover = archive_cover_info(archive_path);
  // The failure is dropped here, and the record keeps the empty values set above.
  if (!cover) return;
  record.item_count = cover->entry_count;
  if (cover->cover_type < static_cast<std::uint8_t>(MediaType::Other)) {
    record.archive_cover_type = static_cast<MediaType>(cover->cover_type);
  }
}

Result<std::optional<ArchiveEntryRef>> resolve_archive_target(const std::string& archive_path,
                                                              const std::optional<std::string>& entry_name,
                                                              bool by_cover, std::uint64_t cover_index) {
  ZipIndexView view;
  Result<std::shared_ptr<ArchiveSession>> session = session_for(archive_path, view);
  if (!session) return std::move(session).take_error();
  ArchiveSession& s = **session;
  std::optional<std::string> name;
  if (by_cover) {
    {
      // Held for the lookup only, since building the candidates may read many pictures. A name
      // stored for this index wins over the candidate list.
      std::lock_guard lock(s.cover_names_lock);
      if (auto stored = s.cover_names.find(cover_index); stored != s.cover_names.end()) name = stored->second;
    }
    if (!name) {
      Result<std::shared_ptr<const CoverCandidates>> covers = build_cover_candidates(s);
      if (!covers) return std::move(covers).take_error();
      // An index past the end is an empty success, not an error. Comparing before the cast keeps a
      // large 64-bit index from being cut down to a valid one.
      if (cover_index >= (*covers)->names.size()) return std::optional<ArchiveEntryRef>();
      name = (*covers)->names[static_cast<std::size_t>(cover_index)];
    }
  } else {
    name = entry_name;
  }
  if (!name) return std::optional<ArchiveEntryRef>();
  std::optional<ArchiveEntryRef> found;
  if (auto position = view->positions.find(*name); position != view->positions.end()) {
    if (auto info = view->entries.find(position->second); info != view->entries.end()) {
      found = ArchiveEntryRef{info->second.name, *session,          s.source,
                              position->second,  info->second.size, info->second.crc32};
    }
  }
  // Runs for a name that was not found too, so "absent" is reported only for a file that still
  // validates.
  if (Status valid = revalidate_archive_source(*s.source); !valid) return std::move(valid).take_error();
  return found;
}

Result<std::vector<std::string>> archive_preview_names(const std::string& archive_path) {
  ZipIndexView view;
  Result<std::shared_ptr<ArchiveSession>> session = session_for(archive_path, view);
  if (!session) return std::move(session).take_error();
  Result<std::shared_ptr<const CoverCandidates>> covers = build_cover_candidates(**session);
  if (!covers) return std::move(covers).take_error();
  std::vector<std::string> names;
  for (const std::string& name : (*covers)->names) {
    if (names.size() == kPreviewNames) break;
    // Videos are passed over without using up a place: two good pictures, three videos and four
    // small pictures give the two good and the first two small.
    if (media_type_from_extension(name) == MediaType::Image) names.push_back(name);
  }
  if (Status valid = revalidate_archive_source(*(*session)->source); !valid)
    return std::move(valid).take_error();
  return names;
}

}  // namespace lorvane::archive
