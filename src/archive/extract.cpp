// Extraction of archive entries into a folder or to a chosen file.
#include "archive/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "archive/sessions.h"
#include "archive/zip_path.h"
#include "common/files.h"
#include "common/text.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "extracted_file";
constexpr std::string_view kFallbackStem = "file";
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
constexpr std::uint64_t kExtractPieceBytes = 1 << 20;

Error write_failure(int error_number) {
  return make_error("Failed to write extracted file: " + files::os_error_text(error_number));
}

// The steps every extraction takes first: the archive exists, the folder is there, the format is ZIP.
// A destination without a parent folder has none to create.
Status prepare(const std::string& archive_path, const std::optional<fs::path>& folder,
               std::string_view folder_failure) {
  struct stat st {};
  if (::stat(archive_path.c_str(), &st) != 0) return make_error("Archive file does not exist");
  if (folder) {
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return make_error(std::string(folder_failure) + files::os_error_text(error.value()));
  }
  if (!is_zip_path(archive_path)) return make_error("Unsupported archive format");
  return {};
}

// Writes every byte; the errno of the first failure, else 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Copies the entry into a file this call created, piece by piece so that an entry of any size needs only
// one buffer, and closes it; on any failure removes the file again, so nothing half written stays.
Status fill_new_file(files::Descriptor fd, const fs::path& path, ArchiveEntryReading& entry,
                     const std::string& entry_name, bool sync) {
  const auto fail = [&](Error error) -> Status {
    fd.close();
    ::unlink(path.c_str());
    return error;
  };
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(
                         kExtractPieceBytes, std::max<std::uint64_t>(entry.stream.max_output(), 1))),
                     '\0');
  for (;;) {
    Result<std::size_t> got = entry.stream.read(buffer.data(), buffer.size());
    if (!got) return fail(entry_read_failure(entry_name, got.error()));
    if (*got == 0) break;
    if (const int failure = write_all(fd.get(), std::string_view(buffer.data(), *got)); failure != 0)
      return fail(write_failure(failure));
  }
  if (Status valid = revalidate_archive_source(*entry.source); !valid)
    return fail(std::move(valid).take_error());
  int failure = sync && ::fsync(fd.get()) != 0 ? errno : 0;
  const int closed = fd.close();
  if (failure == 0) failure = closed;
  if (failure == 0) return {};
  ::unlink(path.c_str());
  return write_failure(failure);
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte count of the UTF-8 character a lead byte starts; 1 for any other byte.
std::size_t sequence_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

// Where to cut `text` to at most `at` bytes without splitting a character: back to the lead byte of a
// character that would not fit whole. Continuation bytes with no lead byte within a character's length
// before them are no character, and are cut where they stand.
std::size_t character_boundary_at_or_before(std::string_view text, std::size_t at) {
  if (at >= text.size() || !is_continuation(text[at])) return at;
  std::size_t lead = at;
  while (lead > 0 && at - lead < 3 && is_continuation(text[lead])) --lead;
  if (!is_continuation(text[lead]) && sequence_length(text[lead]) > at - lead) return lead;
  return at;
}

// The longest file name, in bytes, that the folder's file system takes.
std::size_t name_limit(const fs::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameLimit;
}

// Creates the first of the names `name_at(0)`, `name_at(1)`, ... that nobody holds. A name taken meanwhile,
// by a file or by a link, fails the exclusive creation and moves on to the next. Bounded: a folder whose
// every candidate is taken must answer, not keep a thread for ever.
template <typename NameAt>
Result<std::pair<fs::path, files::Descriptor>> create_first_free(NameAt&& name_at) {
  for (std::uint64_t n = 0; n < kMostExtractNameTries; ++n) {
    fs::path candidate = name_at(n);
    const int fd = ::open(candidate.c_str(), kNewFileFlags, kNewFileMode);
    if (fd >= 0) return std::pair(std::move(candidate), files::Descriptor(fd));
    if (errno != EEXIST) return write_failure(errno);
  }
  return make_error("Failed to write extracted file: no free file name after " +
                    std::to_string(kMostExtractNameTries) + " tries");
}

// Creates the first free candidate of the name in the folder.
Result<std::pair<fs::path, files::Descriptor>> create_unique_file(const fs::path& folder,
                                                                  std::string_view name) {
  const std::size_t max_bytes = name_limit(folder);
  return create_first_free(
      [&](std::uint64_t n) { return folder / extract_candidate_name(name, n, max_bytes); });
}

Result<std::string> write_into_folder(const fs::path& folder, const std::string& archive_path,
                                      const std::string& entry_name) {
  Result<ArchiveEntryReading> entry = open_archive_entry_by_name(archive_path, entry_name);
  if (!entry) return std::move(entry).take_error();
  Result<std::pair<fs::path, files::Descriptor>> created =
      create_unique_file(folder, extract_file_name(entry_name));
  if (!created) return std::move(created).take_error();
  auto& [path, fd] = *created;
  if (Status filled = fill_new_file(std::move(fd), path, *entry, entry_name, false); !filled)
    return std::move(filled).take_error();
  return text::decode_utf8_lossy(path.native());
}

// A temporary file beside `destination`, created exclusively under a name nobody else uses.
Result<std::pair<fs::path, files::Descriptor>> create_temporary_beside(const fs::path& destination) {
  static std::atomic<std::uint64_t> serial{0};
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  // Not named after the destination, whose name may already be as long as a name can be.
  const std::string stem = ".lorvane-extract-" + std::to_string(::getpid()) + "-";
  return create_first_free([&](std::uint64_t) {
    return folder / (stem + std::to_string(serial.fetch_add(1, std::memory_order_relaxed)));
  });
}

}  // namespace

std::string extract_file_name(std::string_view entry_name) {
  const std::size_t separator = entry_name.find_last_of("/\\");
  std::string name(separator == std::string_view::npos ? entry_name : entry_name.substr(separator + 1));
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackName);
  for (char& c : name)
    if (c == '\0') c = '_';
  return name;
}

std::string extract_candidate_name(std::string_view file_name, std::uint64_t n, std::size_t max_bytes) {
  const std::size_t dot = file_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  std::string_view stem = has_extension ? file_name.substr(0, dot) : file_name;
  std::string_view extension = has_extension ? file_name.substr(dot) : std::string_view();
  const std::string counter = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  // An extension that leaves no room for a stem is shortened with it, as part of the stem.
  if (counter.size() + extension.size() >= max_bytes && has_extension) {
    stem = file_name;
    extension = {};
  }
  const std::size_t room =
      max_bytes > counter.size() + extension.size() ? max_bytes - counter.size() - extension.size() : 0;
  if (stem.size() > room) stem = stem.substr(0, character_boundary_at_or_before(stem, room));
  // No stem (an empty name), or one that a cut left empty or made "." or "..": the name would be the
  // extension alone, a hidden file, or a folder's.
  if (stem.empty() || (counter.empty() && extension.empty() && (stem == "." || stem == "..")))
    stem = kFallbackStem.substr(0, std::min(kFallbackStem.size(), room));
  std::string name(stem);
  name.append(counter).append(extension);
  return name;
}

Result<std::string> extract_entry_to_file(const std::string& archive_path, const std::string& entry_name,
                                          const std::string& destination) {
  const fs::path target(destination);
  const std::optional<fs::path> parent =
      target.has_parent_path() ? std::optional(target.parent_path()) : std::nullopt;
  if (Status ready = prepare(archive_path, parent, "Failed to create parent directory: "); !ready)
    return std::move(ready).take_error();
  Result<ArchiveEntryReading> entry = open_archive_entry_by_name(archive_path, entry_name);
  if (!entry) return std::move(entry).take_error();

  Result<std::pair<fs::path, files::Descriptor>> temporary = create_temporary_beside(target);
  if (!temporary) return std::move(temporary).take_error();
  auto& [temporary_path, fd] = *temporary;
  // A replaced file keeps its permissions.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd.get(), existing.st_mode & 07777);
  if (Status filled = fill_new_file(std::move(fd), temporary_path, *entry, entry_name, true); !filled)
    return std::move(filled).take_error();
  if (::rename(temporary_path.c_str(), target.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary_path.c_str());
    return write_failure(failure);
  }
  return text::decode_utf8_lossy(destination);
}

Result<std::string> extract_entry_to_folder(const std::string& archive_path, const std::string& entry_name,
                                            const std::string& target_folder) {
  if (Status ready = prepare(archive_path, fs::path(target_folder), "Failed to create target directory: ");
      !ready)
    return std::move(ready).take_error();
  return write_into_folder(target_folder, archive_path, entry_name);
}

Result<std::vector<std::string>> extract_entries_to_folder(const std::string& archive_path,
                                                           const std::vector<std::string>& entry_names,
                                                           const std::string& target_folder) {
  if (Status ready = prepare(archive_path, fs::path(target_folder), "Failed to create target directory: ");
      !ready)
    return std::move(ready).take_error();
  std::vector<std::string> written;
  written.reserve(entry_names.size());
  for (const std::string& name : entry_names) {
    Result<std::string> path = write_into_folder(target_folder, archive_path, name);
    if (!path) return std::move(path).take_error();
    written.push_back(std::move(path).value());
  }
  return written;
}

}  // namespace lorvane::archive
