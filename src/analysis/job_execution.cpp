// The dispatch of run_worker_job and the folder registration job.
#include "analysis/job_execution.h"

#include "analysis/catalog_batch_job.h"
#include "analysis/directory_change_job.h"
#include "analysis/file_change_job.h"
#include "catalog/watched_folders.h"
#include "folders/folder_sets.h"
#include "platform/file_stat.h"

namespace lorvane::analysis {
namespace {

// The job's own result is a copy of an error answer; the answer itself goes to the waiting command.
template <typename T>
Status forward(Result<T> answer, ReplySender<T>& reply) {
  // The error is copied out first because the next statement moves the answer away; a success
  // value is not kept, so the job's own result is then a plain success.
  Status result = answer.ok() ? Status() : Status(make_error(answer.error()));
  (void)reply.send(std::move(answer));
  return result;
}

// A directory when followed through links; any error of the test counts as none.
bool is_existing_directory(const std::string& path) {
  // A path that cannot be stat'ed gives an empty optional, so a missing folder and an unreadable
  // one both end as false.
  std::optional<platform::FileStat> stat = platform::stat_path(path);
  return stat && stat->is_directory;
}

}  // namespace

Error closed_channel_error() {
  return make_error(std::string(kClosedChannelSend));
}

Error poisoned_lock_error() {
  return make_error(std::string(kPoisonedLockMessage));
}

Status refuse_case_variant(const std::vector<std::string>& rows, std::string_view folder_path) {
  std::optional<std::string> other = folders::case_variant_folder(rows, folder_path);
  if (!other) return {};
  return make_error(std::string(kFolderCaseVariant) + ": " + *other);
}

Status register_folder(const RegisterFolder& job) {
  // Both guards live until the function returns, so the tests below and the row write happen under
  // one hold of the operation lock and the removal set; a lock that cannot be taken live ends the
  // job with its error.
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  auto removing = job.removing_folders->keys.lock_live();
  if (!removing) return std::move(removing).take_error();
  if (folders::overlaps_removing_folder(**removing, job.folder_path)) {
    return make_error(std::string(kFolderBeingRemoved));
  }
  if (folders::reaches_temporary_folder(*job.folder_sets, job.folder_path)) {
    return make_error(std::string(kFolderIsTemporary));
  }
  if (!is_existing_directory(job.folder_path)) return make_error(std::string(kFolderNotFound));
  Result<std::vector<std::string>> rows = catalog::load_watched_folders(*job.store);
  if (!rows) return std::move(rows).take_error();
  // A Status tests true on success, so `!refused` means there is a refusal: with "/m/Pics"
  // watched, "/m/pics" stops here and the text ends in ": /m/Pics".
  if (Status refused = refuse_case_variant(*rows, job.folder_path); !refused) return refused;
  return catalog::register_watched_folder_row(*job.store, job.folder_path);
}

Status run_worker_job(WorkerJob job, const JobResubmit& resubmit) {
  // The visitor works on the payload inside the by-value `job`, so its reply sender outlives the
  // routine whose answer it sends.
  return std::visit(
      [&resubmit](auto& payload) -> Status {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, ScanFolder>) {
          return forward(payload.routine(payload.folder_path, payload.app, payload.state), payload.reply);
        } else if constexpr (std::is_same_v<Payload, QuickRescan>) {
          return forward(payload.routine(payload.app, payload.state, payload.defer_analysis), payload.reply);
        } else if constexpr (std::is_same_v<Payload, RegisterFolder>) {
          // register_folder has returned, and its guards are gone, before forward sends the reply,
          // so the woken command never meets a lock still held by this job.
          return forward(register_folder(payload), payload.reply);
        } else if constexpr (std::is_same_v<Payload, FileChanged>) {
          return run_file_changed(payload);
        } else if constexpr (std::is_same_v<Payload, DirectoryChanged>) {
          return run_directory_changed(payload);
        } else {
          // A new WorkerJob alternative without its own branch fails to compile here instead of
          // being run as a batch.
          static_assert(std::is_same_v<Payload, CatalogBatch>);
          return run_catalog_batch(std::move(payload), resubmit);
        }
      },
      job);
}

}  // namespace lorvane::analysis
