// The ZIP format: each operation over the archive sessions.
#include "archive/archive_format.h"

#include "archive/blob_cache.h"
#include "archive/entry_listing.h"
#include "archive/sessions.h"
#include "archive/zip_path.h"

namespace lorvane::archive {
namespace {

// Puts the ZIP functions behind the ArchiveFormat interface, so that callers choose a format by
// path and then work without knowing its kind. The object has no fields; what is shared between
// calls lives in the archive sessions, reached by path.
class ZipFormat final : public ArchiveFormat {
 public:
  Result<std::vector<MediaItem>> list_archive_items(const std::string& archive_path) const override {
    // The namespace must be written out: the bare name would find this member and call it without
    // end.
    return archive::list_archive_items(archive_path);
  }

  Result<std::string> read_archive_entry_by_name(const std::string& archive_path,
                                                 const std::string& entry_name) const override {
    return archive::read_archive_entry_by_name(archive_path, entry_name);
  }

  Result<std::optional<std::pair<std::string, std::string>>> read_archive_cover_by_index(
      const std::string& archive_path, std::uint64_t cover_index) const override {
    Result<std::optional<ArchiveEntryRef>> target =
        resolve_archive_target(archive_path, std::nullopt, true, cover_index);
    if (!target) return std::move(target).take_error();
    // Having fewer covers than asked for is a success with no value, not an error.
    if (!*target) return std::optional<std::pair<std::string, std::string>>();
    Result<std::string> bytes = read_entry_bytes(**target);
    if (!bytes) return std::move(bytes).take_error();
    return std::optional(std::pair((*target)->name, std::move(bytes).value()));
  }

  Result<std::uint64_t> archive_media_count(const std::string& archive_path) const override {
    Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
    if (!session) return std::move(session).take_error();
    // The count was stored with the index, so no entry is decompressed.
    return with_index(**session, [](ZipIndex& index) -> Result<std::uint64_t> { return index.media_count; });
  }

  Result<ArchiveCoverInfo> archive_cover_info(const std::string& archive_path) const override {
    return archive::archive_cover_info(archive_path);
  }
};

}  // namespace

// One shared object serves every caller, so the pointer is not the caller's to delete.
const ArchiveFormat* archive_format_for(std::string_view path) {
  static const ZipFormat zip;
  return is_zip_path(path) ? &zip : nullptr;
}

}  // namespace lorvane::archive
