// STAND-INS until the ZIP reader exists; see stand_ins.h.
#include "archive/stand_ins.h"

namespace lorvane::archive {
namespace {

// Both operations that would have to read an archive fail through here, so their callers see one
// identical text; the returned Error converts into whichever Result type the operation declares.
Error unreadable() {
  return make_error(std::string(kArchiveUnreadable));
}

}  // namespace

Result<ArchiveIdentity> register_archive(catalog::Database&, std::string_view) {
  return unreadable();
}

Result<std::pair<std::optional<AiMetadata>, MediaDimensions>> analyze_archive_entry(
    catalog::Database&, std::string_view, std::string_view, const std::optional<ArchiveIdentity>&) {
  return unreadable();
}

Status invalidate_archive_analyses(catalog::Database&) {
  return {};
}

// Zero is a successful count, not an error.
Result<std::uint64_t> purge_missing_archives(catalog::Database&) {
  return std::uint64_t{0};
}

}  // namespace lorvane::archive
