// Covers and display copies through the blob caches, and the stored cover rows behind the covers.
#include "archive/reduced_blobs.h"

#include <memory>
#include <utility>

#include "archive/covers.h"
#include "archive/reduced_copies.h"
#include "catalog/archive_thumbnails.h"
#include "common/text.h"
#include "images/decode.h"
#include "images/picture_heads.h"
#include "metadata/probe.h"
#include "platform/asset_responses.h"

namespace lorvane::archive {
namespace {

std::int64_t stamp_of(const ArchiveEntryRef& entry) {
  return catalog::thumbnail_stamp_of(entry_id_hash(*entry.source, entry.position, entry.crc32, entry.name));
}

BlobBytes blob_of(ReducedBlob reduced) {
  return {std::move(reduced.mime), std::make_shared<const std::string>(std::move(reduced.bytes))};
}

// The entry whose identity is the stamp: the one the session already names for the cover index when it
// still matches, else any picture of the index (identities are unique, so at most one matches).
std::optional<std::string> entry_with_stamp(ArchiveSession& session, const ZipIndex& index,
                                            std::uint64_t cover_index, std::int64_t stamp) {
  const auto matches = [&](std::uint64_t position, const ZipEntryInfo& info) {
    return catalog::thumbnail_stamp_of(entry_id_hash(*session.source, position, info.crc32, info.name)) ==
           stamp;
  };
  std::optional<std::string> named;
  {
    std::lock_guard lock(session.cover_names_lock);
    if (auto found = session.cover_names.find(cover_index); found != session.cover_names.end())
      named = found->second;
  }
  if (named) {
    if (auto position = index.positions.find(*named); position != index.positions.end()) {
      if (auto info = index.entries.find(position->second);
          info != index.entries.end() && matches(position->second, info->second))
        return named;
    }
  }
  for (const auto& [position, info] : index.entries) {
    if (media_type_from_extension(info.name) == MediaType::Image && matches(position, info)) return info.name;
  }
  return std::nullopt;
}

Result<CoverEntrySizes> cover_entry_sizes(const ArchiveEntryRef& entry) {
  Result<ZipIndexView> view = session_view(*entry.session);
  if (!view) return std::move(view).take_error();
  const ZipRecord& record = (*view)->reader.record(static_cast<std::size_t>(entry.position));
  return CoverEntrySizes{entry.size, record.compressed_size, record.method == 0};
}

// A cover refused is kept in the cover LRU as that decision alone, a blob with neither MIME nor bytes, so
// that asking again costs nothing until the archive changes.
BlobBytes refused_cover() {
  return {std::string(), nullptr};
}

bool is_refused_cover(const ServedBlob& blob) {
  return blob.mime.empty() && !blob.bytes;
}

bool over_pixel_cap(std::pair<std::uint32_t, std::uint32_t> frame) {
  const Status decodable = images::check_pixel_count(frame.first, frame.second);
  return !decodable.ok() && decodable.error() == images::kTooManyPixelsMessage;
}

// The cover made from the entry, judged by its first bytes before all of it is read, so that a cover that
// can give nothing costs no more, and read once front to back whatever it becomes: refused when its
// header declares too many pixels, or when it is plainly a bomb (a decodable picture only where those
// bytes also stop following its format, or it declares more bytes than its frame, its pixels and the
// chunks it declares can take: an honest picture may carry a large workflow or profile, or be flat and
// stored), or when its scans are too costly to decode; thumbnailed when the decoder takes its format;
// otherwise (and where the thumbnail fails) the entry as it is.
Result<BlobBytes> make_cover(const ArchiveEntryRef& entry) {
  Result<EntryReading> reading = EntryReading::open(entry);
  if (!reading) return std::move(reading).take_error();
  Result<std::string_view> head = reading->prefix(kCoverHeadBytes);
  if (!head) return std::move(head).take_error();
  if (header_over_pixel_cap(*head)) return refused_cover();
  images::PictureHead verdict = images::judge_picture_head(*head);
  if (verdict.frame_lies_further()) {
    // Declared segments (a large ICC profile) put the frame header past the head: read on to it, as far
    // as any honest picture's segments go.
    head = reading->prefix(kCoverHeadBytes + kPictureMetadataAllowance);
    if (!head) return std::move(head).take_error();
    verdict = images::judge_picture_head(*head);
    if (verdict.frame && over_pixel_cap(*verdict.frame)) return refused_cover();
  }
  Result<CoverEntrySizes> sizes = cover_entry_sizes(entry);
  if (!sizes) return std::move(sizes).take_error();
  const UnthumbnailedCover fallback = unthumbnailed_cover_route(*sizes);

  const bool decodable = verdict.kind != images::ImageKind::Other;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels = verdict.frame;
  if (!pixels) pixels = header_pixel_size(*head);
  if (fallback == UnthumbnailedCover::Refused &&
      !(decodable && pixels && !decodable_cover_is_bomb(*sizes, *pixels, verdict.declared_metadata) &&
        !decodable_head_is_bomb(*sizes, verdict)))
    return refused_cover();
  std::optional<std::string> whole;
  if (decodable && entry.size <= kMaxEntryBytes) {
    Result<std::string> read = reading->whole();
    if (!read) return std::move(read).take_error();
    whole = std::move(read).value();
    // Neither thumbnailed nor handed to the page as it is: the page's decoder would spend as long on it.
    if (verdict.kind == images::ImageKind::Jpeg && images::judge_picture_head(*whole).scan_refusal())
      return refused_cover();
    if (std::optional<ReducedBlob> thumbnail = cover_thumbnail(*whole)) return blob_of(std::move(*thumbnail));
  }
  switch (fallback) {
    case UnthumbnailedCover::Refused:
      return refused_cover();
    case UnthumbnailedCover::Streamed:
      return BlobBytes{std::string(platform::mime_for_extension(entry.name)), nullptr};
    case UnthumbnailedCover::Held:
      break;
  }
  if (!whole) {
    Result<std::string> read = reading->whole();
    if (!read) return std::move(read).take_error();
    whole = std::move(read).value();
  }
  return blob_of(unchanged_entry(std::move(*whole), entry.name));
}

}  // namespace

std::string archive_path_text(std::string_view path) {
  return text::decode_utf8_lossy(path);
}

Result<std::optional<std::string>> find_stored_cover_entry(catalog::Database* catalog,
                                                           const std::string& archive_path,
                                                           std::uint64_t cover_index) {
  if (catalog == nullptr) return std::optional<std::string>();
  // A catalog that cannot answer only costs the cover's candidates being built.
  Result<std::optional<std::int64_t>> stamp =
      catalog::archive_thumbnail_stamp(*catalog, archive_path_text(archive_path), cover_index);
  if (!stamp || !*stamp) return std::optional<std::string>();

  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
  if (!session) return std::move(session).take_error();
  ArchiveSession& s = **session;
  Result<ZipIndexView> view = session_view(s);
  if (!view) return std::move(view).take_error();
  std::optional<std::string> name = entry_with_stamp(s, **view, cover_index, **stamp);
  if (Status valid = revalidate_archive_source(*s.source); !valid) return std::move(valid).take_error();
  if (name) {
    std::lock_guard lock(s.cover_names_lock);
    s.cover_names.insert_or_assign(cover_index, *name);
  }
  return name;
}

Result<ServedBlob> get_or_create_archive_cover(const ArchiveEntryRef& entry, const std::string& archive_path,
                                               catalog::Database* catalog, std::uint64_t cover_index,
                                               bool& needs_store) {
  Result<ServedBlob> cover = archive_blob_cache().produce_or_share(
      entry.source, entry.position, BlobKind::Cover, [&]() -> Result<BlobBytes> {
        if (catalog != nullptr) {
          Result<std::optional<catalog::StoredThumbnail>> stored = catalog::load_archive_thumbnail(
              *catalog, archive_path_text(archive_path), cover_index, stamp_of(entry));
          if (stored && *stored) return blob_of({std::move((*stored)->mime), std::move((*stored)->data)});
        }
        needs_store = true;
        return make_cover(entry);
      });
  if (cover && is_refused_cover(*cover)) return make_error(std::string(kCoverNotServable));
  return cover;
}

void store_archive_cover(catalog::Database& catalog, const std::string& archive_path,
                         std::uint64_t cover_index, const ArchiveEntryRef& entry, std::string_view mime,
                         std::string_view bytes) {
  (void)archive_blob_cache().while_valid(*entry.source, [&] {
    (void)catalog::save_archive_thumbnail(catalog, archive_path_text(archive_path), cover_index,
                                          stamp_of(entry), mime, bytes);
  });
}

Result<ServedBlob> large_jpeg_display_copy(const ArchiveEntryRef& entry) {
  return archive_blob_cache().produce_or_share(
      entry.source, entry.position, BlobKind::DisplayCopy, [&]() -> Result<BlobBytes> {
        Result<BudgetedBytes> read = read_entry_budgeted(entry);
        if (!read) return std::move(read).take_error();
        // The read's share goes with the copy into the entry cache, which shrinks it to the copy's length.
        BlobBytes copy = blob_of(display_copy_from_entry(std::move(read->bytes), entry.name));
        copy.room = std::move(read->room);
        return copy;
      });
}

}  // namespace lorvane::archive
