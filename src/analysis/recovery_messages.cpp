// send_to_recovery.
#include "analysis/recovery_messages.h"

#include "analysis/job_execution.h"

namespace lorvane::analysis {

Status send_to_recovery(const folders::RecoverySender& recovery, folders::WatcherMessage message) {
  // Checked first because the next line dereferences `recovery`.
  if (!recovery) return closed_channel_error();
  auto sender = recovery->lock_live();
  if (!sender) return std::move(sender).take_error();
  // `message` was taken by value and no error hands it back, so a retry needs a new one.
  if (!(*sender)->send(std::move(message))) return closed_channel_error();
  return {};
}

}  // namespace lorvane::analysis
