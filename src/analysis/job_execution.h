// run_worker_job: what each WorkerJob does on the worker thread, the answers of the request jobs, and the
// registration of a watched folder without a scan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/jobs.h"
#include "common/result.h"

namespace lorvane::analysis {

// The refusals of a folder registration, in the order they are tested.
inline constexpr std::string_view kFolderBeingRemoved = "フォルダ削除処理中です。完了後に再試行してください";
inline constexpr std::string_view kFolderIsTemporary = "一時フォルダとして登録中または登録済みのパスです";
inline constexpr std::string_view kFolderNotFound = "フォルダが見つかりません";
// Followed by ": " and the watched folder it collides with.
inline constexpr std::string_view kFolderCaseVariant = "大文字と小文字だけが異なるフォルダが登録済みです";

// Refuses a folder that overlaps one of the watched `rows` only once letter case is folded: item ids fold
// case, so the two folders' files would overwrite each other's records.
Status refuse_case_variant(const std::vector<std::string>& rows, std::string_view folder_path);

// Runs the job to its end, worker thread only. The result is success or an error text; a request job's
// answer also goes to its reply channel (after every lock of the job is released), and an answer nobody
// waits for any more is dropped. Every resource the job carries is released when it returns. A catalog
// batch that failed is handed to `resubmit` for its one second try.
Status run_worker_job(WorkerJob job, const JobResubmit& resubmit = {});

// The registration answer: the folder operation lock, then the removal set, then the folder sets and the
// catalog, each refusal in its turn; success once the watched_folders row is written or already covered.
Status register_folder(const RegisterFolder& job);

// The job result for a failed send on a watcher channel; a lock found poisoned is poisoned_lock_error
// (common/sync.h).
Error closed_channel_error();

}  // namespace lorvane::analysis
