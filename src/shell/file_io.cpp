// Atomic replacement and appends over POSIX calls, so errors keep their errno.
#include "shell/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/time.h"

namespace lorvane::shell {
namespace {

using files::Descriptor;

// Writes every byte; the errno of the failure, else 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Error os_error(int error_number) {
  return make_error(os_error_text(error_number));
}

// Between a file's name and the writer's process id in the name of replace_file's temporary file.
constexpr std::string_view kTemporaryInfix = ".tmp-";

// The process id in a temporary file's name after its infix ("PID-N"), or nullopt when the rest of the
// name is not of that form, so files that replace_file never made are left alone.
std::optional<pid_t> temporary_writer(std::string_view rest) {
  const char* last = rest.data() + rest.size();
  pid_t pid = 0;
  auto [end, error] = std::from_chars(rest.data(), last, pid);
  if (error != std::errc() || pid <= 0 || end == last || *end != '-') return std::nullopt;
  std::string_view counter(end + 1, static_cast<std::size_t>(last - end - 1));
  if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return pid;
}

// Whether a process with this id runs now (one we may not signal runs too).
bool process_runs(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Flushes the folder holding `path`; the errno of a failure, else 0. A file system that cannot flush a
// folder (EINVAL) keeps its entries as it keeps them, which is no failure of ours.
int sync_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno;
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  temporary +=
      std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));

  mode_t mode = 0666;
  struct stat existing {};
  bool keep_mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (keep_mode) mode = existing.st_mode & 07777;

  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return os_error(errno);
  int error_number = write_all(fd.get(), bytes);
  // Without the flush a power cut after the rename could leave an empty file under the final name.
  if (error_number == 0 && ::fsync(fd.get()) != 0) error_number = errno;
  // open() applies the umask; the replaced file's own bits are kept exactly.
  if (error_number == 0 && keep_mode) ::fchmod(fd.get(), mode);
  int close_error = fd.close();
  if (error_number == 0) error_number = close_error;
  if (error_number == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(temporary.c_str());
    return os_error(error_number);
  }
  // The rename lives in the folder's own blocks: until they reach the disk, a power cut can bring the old
  // file back under the name, though its caller has gone on as if the new one were there.
  if (int sync_error = sync_folder_of(path); sync_error != 0) return os_error(sync_error);
  return {};
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
  const pid_t self = ::getpid();
  std::size_t removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(path.parent_path(), error);
  if (error) return 0;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    const std::string name = entries->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::optional<pid_t> writer = temporary_writer(std::string_view(name).substr(prefix.size()));
    if (!writer) continue;
    // This process's own files are leftovers too: the caller guarantees none of its writes is running, and
    // an earlier run may have had the same id.
    if (*writer != self && process_runs(*writer)) continue;
    if (::unlink(entries->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path) {
  // A few tries are plenty: a name is taken only by another set-aside within the same millisecond.
  constexpr int kMostTries = 100;
  const std::string base = path.string() + ".damaged-" + format_run_id_time(std::chrono::system_clock::now());
  for (int attempt = 1; attempt <= kMostTries; ++attempt) {
    std::filesystem::path aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    int error_number = errno;
    // A file system that cannot refuse to replace: the name is looked at first instead.
    if (error_number == EINVAL) {
      struct stat taken {};
      if (::lstat(aside.c_str(), &taken) != 0 && errno == ENOENT) {
        if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
        error_number = errno;
      } else {
        error_number = EEXIST;
      }
    }
    if (error_number != EEXIST) return os_error(error_number);
  }
  return os_error(EEXIST);
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error(errno);
  int error_number = write_all(fd.get(), bytes);
  int close_error = fd.close();
  if (error_number == 0) error_number = close_error;
  if (error_number != 0) return os_error(error_number);
  return {};
}

}  // namespace lorvane::shell
