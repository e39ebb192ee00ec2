// Tests of the worker thread: it runs submitted jobs in order, a restart never leaves two worker threads
// working, and a job that fails by an exception ends only the thread, which the handle can start again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/metadata_worker.h"

namespace lorvane::analysis {
namespace {

// Live threads of this process named like the worker (the system keeps 15 bytes of a thread's name).
int live_worker_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "lorvane-metadat") ++count;
  }
  return count;
}

// A scan job whose routine runs `body` on the worker thread; its answer arrives on the receiver.
std::pair<ScanFolder, ReplyReceiver<std::uint64_t>> scan_job(std::function<std::uint64_t()> body) {
  auto [reply, answer] = reply_channel<std::uint64_t>();
  ScanFolder job;
  job.reply = std::move(reply);
  job.folder_path = "/x";
  job.routine = [body = std::move(body)](const std::string&, const AppHandle&, const FolderJobState&) {
    return Result<std::uint64_t>(body());
  };
  return {std::move(job), std::move(answer)};
}

// A signal sent once; waiters may give up after a bound, so that a fault cannot hang the test.
struct Signal {
  std::promise<void> sent;
  std::shared_future<void> seen = sent.get_future().share();
  void send() { sent.set_value(); }
  bool wait_for(std::chrono::milliseconds bound) const {
    return seen.wait_for(bound) == std::future_status::ready;
  }
};

TEST(WorkerThread, RunsJobsInOrderOnOneNamedThread) {
  MetadataWorker worker;
  worker.start(AppHandle(), nullptr);
  std::vector<std::string> ran;
  std::vector<ReplyReceiver<std::uint64_t>> answers;
  for (int n = 0; n < 100; ++n) {
    auto [job, answer] = scan_job([&ran, n] {
      ran.push_back(std::to_string(n));
      return static_cast<std::uint64_t>(live_worker_threads());
    });
    worker.submit_job(std::move(job));
    answers.push_back(std::move(answer));
  }
  for (int n = 0; n < 100; ++n) {
    Result<std::uint64_t> answer = wait_worker_reply(answers[n]);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 1u);
  }
  ASSERT_EQ(ran.size(), 100u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(ran[n], std::to_string(n));
}

// The first job holds the old thread while stop and start run. start waits for that thread to end (the job
// gives up waiting for the gate after a bound), so the second job, run by the new thread, finds the first
// finished and one worker thread alive. A start that did not wait would run it beside the first.
TEST(WorkerThread, ARestartWaitsForThePreviousThread) {
  MetadataWorker worker;
  worker.start(AppHandle(), nullptr);
  Signal entered;
  Signal release;
  std::atomic<bool> first_done{false};
  auto [first, first_answer] = scan_job([&] {
    entered.send();
    release.wait_for(std::chrono::milliseconds(300));
    first_done = true;
    return std::uint64_t{1};
  });
  worker.submit_job(std::move(first));
  ASSERT_TRUE(entered.wait_for(std::chrono::seconds(30)));

  std::atomic<bool> first_done_when_second_ran{false};
  auto [second, second_answer] = scan_job([&] {
    first_done_when_second_ran = first_done.load();
    return static_cast<std::uint64_t>(live_worker_threads());
  });
  worker.submit_job(std::move(second));
  worker.stop();
  worker.start(AppHandle(), nullptr);  // returns once the old thread has ended
  EXPECT_TRUE(first_done);
  release.send();

  Result<std::uint64_t> threads = wait_worker_reply(second_answer);
  ASSERT_TRUE(threads) << threads.error();
  EXPECT_EQ(*threads, 1u);
  EXPECT_TRUE(first_done_when_second_ran);
  EXPECT_TRUE(wait_worker_reply(first_answer));
}

TEST(WorkerThread, StopReturnsAtOnceAndTheThreadEndsAtItsNextCheck) {
  MetadataWorker worker;
  worker.start(AppHandle(), nullptr);
  Signal release;
  Signal entered;
  auto [job, answer] = scan_job([&] {
    entered.send();
    release.wait_for(std::chrono::seconds(30));
    return std::uint64_t{7};
  });
  worker.submit_job(std::move(job));
  ASSERT_TRUE(entered.wait_for(std::chrono::seconds(30)));
  worker.stop();  // the job is still waiting for the gate: stop must not wait for it
  EXPECT_EQ(live_worker_threads(), 1);
  release.send();
  Result<std::uint64_t> done = wait_worker_reply(answer);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 7u);
  // Jobs submitted while stopped wait for the next start.
  auto [later, later_answer] = scan_job([] { return std::uint64_t{8}; });
  worker.submit_job(std::move(later));
  worker.start(AppHandle(), nullptr);
  Result<std::uint64_t> later_done = wait_worker_reply(later_answer);
  ASSERT_TRUE(later_done);
  EXPECT_EQ(*later_done, 8u);
}

TEST(WorkerThread, AJobThatThrowsEndsOnlyTheThreadAndTheHandleStartsAgain) {
  MetadataWorker worker;
  worker.start(AppHandle(), nullptr);
  ::testing::internal::CaptureStderr();
  auto [failing, failing_answer] =
      scan_job([]() -> std::uint64_t { throw std::runtime_error("disk on fire"); });
  worker.submit_job(std::move(failing));
  // The failed job's reply sender went with it.
  Result<std::uint64_t> lost = wait_worker_reply(failing_answer);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "receiving on a closed channel");
  for (int i = 0; i < 3000 && live_worker_threads() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(live_worker_threads(), 0);
  EXPECT_NE(logged.find("lorvane-metadata-worker ended by a failure: disk on fire"), std::string::npos)
      << logged;
  EXPECT_FALSE(worker.busy());

  worker.start(AppHandle(), nullptr);
  auto [next, next_answer] = scan_job([] { return static_cast<std::uint64_t>(live_worker_threads()); });
  worker.submit_job(std::move(next));
  Result<std::uint64_t> alive = wait_worker_reply(next_answer);
  ASSERT_TRUE(alive) << alive.error();
  EXPECT_EQ(*alive, 1u);
}

}  // namespace
}  // namespace lorvane::analysis
