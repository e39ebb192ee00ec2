// The recovery thread's batching, delayed retries and resync.
#include "folder_tracking/watcher_recovery.h"

#include <vector>

#include "common/failure_log.h"
#include "common/path_keys.h"
#include "common/text.h"
#include "folders/folder_sets.h"
#include "platform/file_stat.h"

namespace lorvane::folder_tracking {
namespace {

// Follows the path as it is at this moment: one that cannot be examined, or that is now a
// directory, answers false. It stands in when the links bring no `is_file` of their own.
bool is_file_now(const std::string& path) {
  std::optional<platform::FileStat> stat = platform::stat_path(path);
  return stat && stat->is_regular;
}

bool is_zip_path(std::string_view path) {
  std::optional<std::string_view> extension = extension_text(path);
  return extension && text::ascii_equal_ignoring_case(*extension, "zip");
}

// The span counts as elapsed from its exact end on. A `now` earlier than `since` answers false
// instead of giving a negative difference.
bool elapsed(WatcherInstant since, WatcherInstant now, std::chrono::milliseconds span) {
  return now >= since && now - since >= span;
}

}  // namespace

// Doubles from one second: attempt 1 waits 1000 ms, attempt 2 waits 2000 ms, attempt 3 waits 4000
// ms. The shift is only defined while attempt - 1 is below the width of unsigned, so the attempt
// must be bounded before the call, as on_retry does with kMaxRetryAttempt.
std::chrono::milliseconds backoff_retry_delay(std::uint8_t attempt) {
  if (attempt == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(1000) * (1u << (attempt - 1));
}

// These two links get a default and are then called without a test. The optional ones, such as
// `log_error` or `retry_room`, stay empty and must be tested at each use.
WatcherRecoveryState::WatcherRecoveryState(WatcherRecoveryLinks links) : links_(std::move(links)) {
  if (!links_.diagnostics) links_.diagnostics = write_watcher_diagnostic;
  if (!links_.is_file) links_.is_file = is_file_now;
}

// ---- Messages

void WatcherRecoveryState::handle(folders::WatcherMessage message, WatcherInstant now) {
  // Messages only change the state here; jobs are submitted by the next tick. The last branch
  // takes every type not named above it, so a new message type without its own branch would ask
  // for a resync.
  std::visit(
      [&](auto& payload) {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, folders::ChangedMessage>) {
          on_changed(std::move(payload), now);
        } else if constexpr (std::is_same_v<Payload, folders::RemovedMessage>) {
          on_removed(std::move(payload), now);
        } else if constexpr (std::is_same_v<Payload, folders::RetryMessage>) {
          on_retry(std::move(payload), now);
        } else {
          // A batch that failed twice holds changes nothing else will bring back.
          resync_requested_ = true;
        }
      },
      message);
}

// The last time moves with each message and measures quiet; the first stays until the flush and
// measures the batch's age.
void WatcherRecoveryState::note_batch_message(WatcherInstant now) {
  last_message_at_ = now;
  if (!first_message_at_) first_message_at_ = now;
}

void WatcherRecoveryState::on_changed(folders::ChangedMessage changed, WatcherInstant now) {
  // This result is newer than any retry waiting for the path, which would only submit the file
  // once more.
  remove_pending_watch_path(changed.item.path);
  note_batch_message(now);
  std::string key = normalize_path_key(changed.item.path);
  // A key is in `changed_` or in `removed_`, never in both, so the latest message decides: a file
  // removed and then written again within one batch ends as a change only.
  removed_.erase(key);
  changed_.insert_or_assign(std::move(key), std::move(changed));
}

void WatcherRecoveryState::on_removed(folders::RemovedMessage removed, WatcherInstant now) {
  remove_pending_watch_path(removed.path);
  note_batch_message(now);
  std::string key = normalize_path_key(removed.path);
  // The mirror of on_changed: a file changed and then removed before the flush leaves only its
  // removal.
  changed_.erase(key);
  removed_.insert_or_assign(std::move(key), std::make_pair(std::move(removed.path), removed.in_persistent));
}

void WatcherRecoveryState::on_retry(folders::RetryMessage retry, WatcherInstant now) {
  // Retries are keyed by watch_path_key, the batch maps by normalize_path_key.
  // remove_pending_watch_path must use the same key as this line, or it would not find the entry.
  std::string key = watch_path_key(retry.path);
  const bool stability = is_stability_retry(retry);
  // Attempt 0 is valid for a stability retry only; a backoff retry starts at 1.
  bool accepted = retry.attempt <= kMaxRetryAttempt && (stability || retry.attempt > 0);
  if (accepted) {
    std::size_t held = stability ? stability_retries_ : backoff_retries_;
    std::size_t capacity = stability ? kStabilityRetryCapacity : kBackoffRetryCapacity;
    // A full class still takes a retry of a path it holds: the new one replaces it.
    accepted = held < capacity || retries_.contains(key);
  }
  if (!accepted) {
    // A stability retry's place is given back once: here when it is refused, otherwise in
    // erase_retry when its entry leaves the queue.
    if (stability && links_.retry_room) links_.retry_room->give_back();
    links_.diagnostics(kRetryRefusedLine);
    resync_requested_ = true;
    return;
  }
  auto delay = stability ? kStabilityRetryDelay : backoff_retry_delay(retry.attempt);
  insert_retry(std::move(key), DelayedRetry{now + delay, std::move(retry)});
}

// ---- The retry queue

void WatcherRecoveryState::insert_retry(std::string key, DelayedRetry entry) {
  // The old entry leaves through erase_retry so that its own class is counted down: a backoff
  // retry replacing a stability retry takes one from the first count and adds one to the other.
  if (auto held = retries_.find(key); held != retries_.end()) erase_retry(held);
  (is_stability_retry(entry.retry) ? stability_retries_ : backoff_retries_) += 1;
  retries_by_due_.emplace(entry.due, key);
  retries_.emplace(std::move(key), std::move(entry));
}

// Every removal from `retries_` must come through here, since the two counts, the due order and
// the retry room have to follow it. The returned iterator lets a walk go on after erasing.
WatcherRecoveryState::RetryMap::iterator WatcherRecoveryState::erase_retry(RetryMap::iterator at) {
  if (is_stability_retry(at->second.retry)) {
    stability_retries_ -= 1;
    if (links_.retry_room) links_.retry_room->give_back();
  } else {
    backoff_retries_ -= 1;
  }
  retries_by_due_.erase({at->second.due, at->first});
  return retries_.erase(at);
}

void WatcherRecoveryState::remove_pending_watch_path(std::string_view path) {
  if (retries_.empty()) return;
  if (auto held = retries_.find(watch_path_key(path)); held != retries_.end()) erase_retry(held);
}

// True once the retry has lost its reason. It must still be watched through a set it came from: a
// retry of a persistent folder is abandoned when only a temporary folder covers the path now.
// Without a `find_temp_folder` link, a retry that carries a session is always abandoned.
bool WatcherRecoveryState::retry_abandoned(const folders::RetryMessage& retry) {
  if (const std::optional<folders::TempSession>& session = retry.state.temp_session) {
    // The preview the file belonged to was closed, or closed and opened again.
    std::optional<folders::TempSession> now =
        links_.temp.find_temp_folder ? links_.temp.find_temp_folder(retry.path) : std::nullopt;
    if (now != session) return true;
  }
  folders::Membership membership = folders::watched_membership(*links_.sets, retry.path);
  return !((membership.in_persistent && retry.in_persistent) ||
           (membership.in_temporary && retry.in_temporary));
}

void WatcherRecoveryState::scan_retries(WatcherInstant now) {
  if (retries_.empty()) return;
  // Entries whose preview or folder went are dropped before they are due; looking at every entry once a
  // receive deadline is enough for that, and keeps a storm of messages from walking the queue each time.
  if (!last_full_scan_ || elapsed(*last_full_scan_, now, kWatcherReceiveDeadline)) {
    last_full_scan_ = now;
    for (auto at = retries_.begin(); at != retries_.end();) {
      at = retry_abandoned(at->second.retry) ? erase_retry(at) : std::next(at);
    }
  }
  std::vector<folders::RetryMessage> due;
  // The due order is sorted by time, so the loop ends at the first entry still waiting. Each key
  // in it has its entry in `retries_`, which is why the find is not checked.
  while (!retries_by_due_.empty() && retries_by_due_.begin()->first <= now) {
    auto held = retries_.find(retries_by_due_.begin()->second);
    folders::RetryMessage retry = std::move(held->second.retry);
    erase_retry(held);
    // A file gone or turned into a directory is dropped: its removal comes as its own message.
    if (!retry_abandoned(retry) && links_.is_file(retry.path)) due.push_back(std::move(retry));
  }
  for (folders::RetryMessage& retry : due) {
    // Copied before the state is moved: the initializers below run in order, and the first one
    // empties `retry.state`.
    std::string label = retry.state.label;
    links_.submit(analysis::FileChanged{
        .retry_state = std::move(retry.state),
        .path = std::move(retry.path),
        .label = std::move(label),
        .folder_sets = links_.sets,
        .recovery = links_.recovery,
        .in_persistent = retry.in_persistent,
        .in_temporary = retry.in_temporary,
        .attempt = retry.attempt,
        .retry_room = links_.retry_room,
    });
  }
}

// ---- Resync

void WatcherRecoveryState::resync_if_ready() {
  // The request itself says that something was lost since the last resync (a refused retry, a batch that
  // could not be written); it waits only for the queues to drain.
  if (!resync_requested_ || retries_.size() > kMaxRetriesForResync) return;
  // While the worker is busy the request stays set, and the next tick asks again.
  if (links_.worker_queue_empty && !links_.worker_queue_empty()) return;
  // The paths the folders were watched with: their keys fold letter case and could name another folder.
  std::vector<std::string> watched = folders::snapshot_persistent_folder_paths(*links_.sets);
  for (std::string& folder : folders::snapshot_temporary_folder_paths(*links_.sets))
    watched.push_back(std::move(folder));
  for (std::string& folder : watched) {
    links_.submit(directory_changed_job(links_.event_sender, std::move(folder), links_.store, links_.sets,
                                        links_.recovery));
  }
  // One flag stands for any number of losses, so they share one round of directory jobs. Cleared
  // last, it survives a submit that throws.
  resync_requested_ = false;
}

// ---- Batches

void WatcherRecoveryState::flush_if_due(WatcherInstant now) {
  std::size_t paths = batch_paths();
  if (paths == 0) return;
  // Size, quiet or age, whichever comes first. The age limit is what ends a batch whose messages
  // never pause.
  bool due = paths >= kBatchFlushPaths ||
             (last_message_at_ && elapsed(*last_message_at_, now, kBatchQuietTime)) ||
             (first_message_at_ && elapsed(*first_message_at_, now, kBatchMaxAge));
  if (due) flush();
}

void WatcherRecoveryState::flush() {
  analysis::CatalogBatch batch;
  batch.app = links_.app;
  batch.store = links_.store;
  batch.folder_sets = links_.sets;
  batch.recovery = links_.recovery;
  batch.created.reserve(changed_.size());
  batch.deleted.reserve(removed_.size());
  batch.deleted_ids.reserve(removed_.size());
  for (auto& [key, changed] : changed_) {
    MediaItem& item = changed.item;
    if (changed.temp_session) {
      std::optional<folders::TempSession> now =
          links_.temp.find_temp_folder ? links_.temp.find_temp_folder(item.path) : std::nullopt;
      // The item is left out of the whole batch, the store's upserts included.
      if (now != changed.temp_session) continue;  // the preview was closed or opened anew
      batch.temp_sessions.insert_or_assign(item.id, std::move(*changed.temp_session));
    }
    if (is_zip_path(item.path) && links_.invalidate_archive_cache) links_.invalidate_archive_cache(item.path);
    if (links_.temp.add_temp_item_path) links_.temp.add_temp_item_path(item.id, item.path);
    // Only items of a persistent folder go to the store; those of a temporary one appear in
    // `created` alone. The copy has to come before the move below.
    if (changed.in_persistent) batch.upserts.push_back(item);
    batch.created.push_back(std::move(item));
  }
  for (auto& [key, removed] : removed_) {
    auto& [path, in_persistent] = removed;
    if (is_zip_path(path) && links_.invalidate_archive_cache) links_.invalidate_archive_cache(path);
    if (in_persistent) batch.store_removals.push_back(path);
    // The id is derived from the path, so the path is moved away last. `deleted_ids` and `deleted`
    // grow together and keep the same order.
    std::string id = item_id_for_path(path);
    if (links_.temp.forget_temp_item) links_.temp.forget_temp_item(id);
    if (links_.evict_asset_path) links_.evict_asset_path(id);
    batch.deleted_ids.push_back(std::move(id));
    batch.deleted.push_back(std::move(path));
  }
  changed_.clear();
  removed_.clear();
  // With both times empty, the next message starts a new batch with its own age.
  first_message_at_.reset();
  last_message_at_.reset();
  links_.submit(std::move(batch));
}

void WatcherRecoveryState::tick(WatcherInstant now) {
  // Retries go first, so that the resync counts the queue after abandoned and due entries have
  // left it.
  scan_retries(now);
  resync_if_ready();
  flush_if_due(now);
}

void WatcherRecoveryState::thread_failed(std::string_view failure) {
  links_.diagnostics(watcher_thread_failure_line("recovery thread", failure));
  if (links_.log_error) {
    links_.log_error(failure_record({.category = "watcher",
                                     .message = "Watcher thread stopped",
                                     .details = {},
                                     .path = std::nullopt,
                                     .reason = "recovery thread: " + std::string(failure)},
                                    std::chrono::system_clock::now()));
  }
  // Queued at once, where the event thread first waits for its burst to go quiet.
  if (links_.queue_quick_rescan) links_.queue_quick_rescan();
}

void run_watcher_recovery_thread(Receiver<folders::WatcherMessage> messages, WatcherRecoveryState state,
                                 WatcherClock clock, const std::atomic<bool>& stop) {
  // The state lives outside the restarted body, so the collected batch and the waiting retries
  // outlast a failure. The tick always answers true: unlike the event thread, this one never ends
  // itself.
  run_restarting(
      [&] {
        run_watcher_loop(
            messages, stop,
            [&](folders::WatcherMessage message) { state.handle(std::move(message), clock()); },
            [&] {
              state.tick(clock());
              return true;
            });
      },
      [&](std::string_view failure) { state.thread_failed(failure); }, clock, stop);
}

}  // namespace lorvane::folder_tracking
