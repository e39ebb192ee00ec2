// What the two watcher threads share: their clock (every delay, quiet time and age they keep is measured
// on it, so that their timing can be followed step by step without waiting for it), their loop, the
// directory job both submit and their diagnostic output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "analysis/jobs.h"
#include "common/sync.h"
#include "folders/watcher_messages.h"
#include "platform/fs_watch.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folders {
class WatchedFolderSets;
}  // namespace lorvane::folders

namespace lorvane::folder_tracking {

using WatcherInstant = std::chrono::steady_clock::time_point;
using WatcherClock = std::function<WatcherInstant()>;

inline WatcherClock steady_watcher_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// How long both threads wait for a message before they look at their timers again.
inline constexpr std::chrono::milliseconds kWatcherReceiveDeadline{100};

// The loop both threads share: each message is handled, and after each message or deadline the thread
// looks at its timers. Ends, dropping what it holds, when no sender of the channel is left, when `stop` is
// set (seen within one deadline), or when `on_tick` answers false (the thread met a fatal failure).
template <typename Message, typename OnMessage, typename OnTick>
void run_watcher_loop(Receiver<Message>& receiver, const std::atomic<bool>& stop, OnMessage&& on_message,
                      OnTick&& on_tick) {
  while (!stop.load(std::memory_order_acquire)) {
    RecvResult<Message> next = receiver.recv_timeout(kWatcherReceiveDeadline);
    if (next.status == RecvStatus::kDisconnected) return;
    if (next.value) on_message(std::move(*next.value));
    if (!on_tick()) return;
  }
}

// A thread whose loop ended on an unexpected failure runs it again, but no sooner than this after its
// last start, so that a lasting failure cannot spin.
inline constexpr std::chrono::seconds kWatcherThreadRestartInterval{10};

// Runs `body` (one thread's loop) until it returns. When it throws, `on_failure` is told the failure's text
// (it reports it and asks for what the thread may have lost to be caught up) and the loop runs again, no
// sooner than kWatcherThreadRestartInterval after its last start on `clock`; a stop set meanwhile ends it.
template <typename Body, typename OnFailure>
void run_restarting(Body&& body, OnFailure&& on_failure, const WatcherClock& clock,
                    const std::atomic<bool>& stop) {
  for (;;) {
    const WatcherInstant started = clock();
    std::string failure;
    try {
      body();
      return;
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown failure";
    }
    try {
      on_failure(failure);
    } catch (...) {
      // Reporting must not end the thread either.
    }
    while (!stop.load(std::memory_order_acquire) && clock() - started < kWatcherThreadRestartInterval) {
      std::this_thread::sleep_for(kWatcherReceiveDeadline);
    }
    if (stop.load(std::memory_order_acquire)) return;
  }
}

// The diagnostic line of a watcher thread that stopped on a failure and starts again.
inline std::string watcher_thread_failure_line(std::string_view thread, std::string_view failure) {
  return "[Watcher] The " + std::string(thread) + " stopped on an unexpected failure (" +
         std::string(failure) + "): it starts again, and a quick rescan is queued\n";
}

// A DirectoryChanged job for the path, reporting through the threads' own channels.
inline analysis::DirectoryChanged directory_changed_job(
    const Sender<platform::WatchEvent>& event_sender, std::string path,
    const std::shared_ptr<catalog::Database>& store, const std::shared_ptr<folders::WatchedFolderSets>& sets,
    const folders::RecoverySender& recovery) {
  return analysis::DirectoryChanged{
      .event_sender = event_sender,
      .path = std::move(path),
      .store = store,
      .folder_sets = sets,
      .recovery = recovery,
  };
}

// Where the threads' diagnostic lines go unless a test takes them.
inline void write_watcher_diagnostic(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lorvane::folder_tracking
