// The reasons files cannot be read and the bounded log of one run's unreadable files.
#include "shell/unreadable_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "commands/app_state.h"
#include "common/failure_log.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "shell/logs.h"

namespace lorvane::shell {

std::string not_regular_file_reason(mode_t mode) {
  return S_ISFIFO(mode) ? "Not a regular file (a FIFO)" : "Not a regular file";
}

std::optional<std::string> unreadable_file_reason(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return files::os_error_text(errno);
  if (!S_ISREG(st.st_mode)) return not_regular_file_reason(st.st_mode);
  const files::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return files::os_error_text(errno);
  return std::nullopt;
}

std::function<void(std::string_view record)> error_log_sink(const commands::AppHandle& app) {
  const commands::AppState* state = app.state();
  if (state == nullptr) return {};
  return [data_dir = state->data_dir](std::string_view record) { add_run_id(data_dir, record); };
}

UnreadableLog::UnreadableLog(std::function<void(std::string_view record)> sink, std::string_view run,
                             LeftOut left_out)
    : sink_(std::move(sink)), left_out_mode_(left_out) {
  json::Writer w(details_);
  w.begin_object();
  w.member("run", run);
  w.end_object();
}

UnreadableLog::~UnreadableLog() {
  if (!sink_ || left_out_.empty()) return;
  try {
    const std::string reason = std::to_string(left_out_.size()) + " more unreadable files were not logged";
    sink_(failure_record({.category = "file_read",
                          .message = "Files could not be read",
                          .details = details_,
                          .path = std::nullopt,
                          .reason = reason},
                         std::chrono::system_clock::now()));
  } catch (...) {
    // A record that cannot be made is dropped, as the log drops one it cannot store.
  }
}

void UnreadableLog::note(const std::string& path, const std::string& reason) {
  if (!sink_) return;
  std::lock_guard lock(lock_);
  if (logged_.contains(path)) return;
  if (logged_.size() >= kMaxUnreadableRecords) {
    if (left_out_mode_ == LeftOut::kCounted) left_out_.insert(std::hash<std::string>{}(path));
    return;
  }
  logged_.insert(path);
  const std::string path_text = text::decode_utf8_lossy(path);
  sink_(failure_record({.category = "file_read",
                        .message = "File could not be read",
                        .details = details_,
                        .path = path_text,
                        .reason = reason},
                       std::chrono::system_clock::now()));
}

}  // namespace lorvane::shell
