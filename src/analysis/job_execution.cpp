// The dispatch of run_worker_job and the folder registration job.
#include "analysis/job_execution.h"

#include "catalog/watched_folders.h"
#include "folders/folder_sets.h"
#include "platform/file_stat.h"

namespace lorvane::analysis {
namespace {

// The job's own result is a copy of an error answer; the answer itself goes to the waiting command.
template <typename T>
Status forward(Result<T> answer, ReplySender<T>& reply) {
  Status result = answer.ok() ? Status() : Status(make_error(answer.error()));
  (void)reply.send(std::move(answer));
  return result;
}

// A directory when followed through links; any error of the test counts as none.
bool is_existing_directory(const std::string& path) {
  std::optional<platform::FileStat> stat = platform::stat_path(path);
  return stat && stat->is_directory;
}

// The watcher's jobs come with the file-system watcher; until then nothing submits them.
Status watcher_job_not_built() {
  return make_error("watcher jobs have no runner in this build");
}

}  // namespace

Error closed_channel_error() {
  return make_error(std::string(kClosedChannelSend));
}

Error poisoned_lock_error() {
  return make_error(std::string(kPoisonedLockMessage));
}

Status register_folder(const RegisterFolder& job) {
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  auto removing = job.removing_folders->keys.lock_live();
  if (!removing) return std::move(removing).take_error();
  if (folders::overlaps_removing_folder(**removing, job.folder_path)) {
    return make_error(std::string(kFolderBeingRemoved));
  }
  if (folders::overlaps_temporary_folder(*job.folder_sets, job.folder_path)) {
    return make_error(std::string(kFolderIsTemporary));
  }
  if (!is_existing_directory(job.folder_path)) return make_error(std::string(kFolderNotFound));
  return catalog::register_watched_folder_row(*job.store, job.folder_path);
}

Status run_worker_job(WorkerJob job) {
  return std::visit(
      [](auto& payload) -> Status {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, ScanFolder>) {
          return forward(payload.routine(payload.folder_path, payload.app, payload.state), payload.reply);
        } else if constexpr (std::is_same_v<Payload, QuickRescan>) {
          return forward(payload.routine(payload.app, payload.state, payload.defer_analysis), payload.reply);
        } else if constexpr (std::is_same_v<Payload, RegisterFolder>) {
          return forward(register_folder(payload), payload.reply);
        } else {
          return watcher_job_not_built();
        }
      },
      job);
}

}  // namespace lorvane::analysis
