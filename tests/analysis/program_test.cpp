// The program assembly sets every member the worker's commands read before start returns, with the pause
// flag taken from the stored settings, and starts no worker thread until asked; back-end failures that
// no caller hears reach the data folder's error log. Every program a process starts stays held.
#include "app/program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/metadata_worker.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/time.h"
#include "shell/data_dir.h"
#include "shell/logs.h"
#include "shell/settings_file.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace lorvane::app {
namespace {

TEST(ProgramAssembly, TheWorkerIsBuiltPausedFromTheSettingsAndNotYetRunning) {
  lorvane::test::TempDir scratch;
  const std::filesystem::path& data = scratch.path();
  shell::AppSettings settings = shell::default_app_settings();
  settings.analysis_paused = true;
  ASSERT_TRUE(shell::write_settings_file(shell::settings_path(data), settings));
  ProgramOptions options;
  options.data_dir = data;
  commands::AppState& state = Program::start(std::move(options)).state();
  ASSERT_TRUE(state.worker);
  ASSERT_TRUE(state.folders);
  ASSERT_TRUE(state.removing_folders);
  ASSERT_TRUE(state.wake_metadata_worker);
  EXPECT_TRUE(state.worker->paused());
  const std::uint64_t wakes = state.worker->wake_requests();
  state.wake_metadata_worker();
  EXPECT_EQ(state.worker->wake_requests(), wakes + 1);
  EXPECT_FALSE(state.worker->busy());
}

TEST(ProgramAssembly, FailuresNoCallerHearsAreWrittenToTheErrorLog) {
  lorvane::test::TempDir scratch;
  ProgramOptions options;
  options.data_dir = scratch.path();
  Program::start(std::move(options));
  report_failure("task", "task failed: disk gone");

  Result<std::string> log = shell::read_log(scratch.path(), shell::kErrorLogName);
  ASSERT_TRUE(log) << log.error();
  Result<json::Value> record = json::parse(*log);
  ASSERT_TRUE(record) << *log;
  EXPECT_EQ(record->find("category")->as_string(), "task");
  EXPECT_EQ(record->find("message")->as_string(), "task failed: disk gone");
  EXPECT_EQ(record->find("level")->as_string(), "error");
  EXPECT_EQ(record->find("source")->as_string(), "backend");
  EXPECT_EQ(record->find("run_id")->as_string(), run_id());
}

// Work handed to the worker the moment before is work still to do, although the thread has not yet woken
// for it: the thread re-reads the settings between hearing a wake and starting to work, and the test holds
// the settings lock meanwhile, so the thread is neither busy nor has anything queued while it waits there.
TEST(ProgramAssembly, TheBackgroundIsNotIdleUntilTheWorkerHasTakenUpWhatItWasHanded) {
  lorvane::test::TempDir scratch;
  ProgramOptions options;
  options.data_dir = scratch.path();
  Program& program = Program::start(std::move(options));
  program.start_background();
  ASSERT_TRUE(lorvane::test::eventually([&] { return program.background_idle(); }));
  analysis::MetadataWorker& worker = *program.state().worker;
  {
    PoisonableMutex::Guard held = shell::settings_lock().lock();
    worker.set_scan_target((scratch.path() / "book.zip").string(), {});
    EXPECT_FALSE(program.background_idle());
  }
  ASSERT_TRUE(lorvane::test::eventually([&] { return program.background_idle(); }));
  // Taken up: a target without items is dropped by the thread's first look at it.
  EXPECT_FALSE(worker.scan_target().lock()->has_value());
  program.stop();
}

// A test program starts a program in test after test; each stays held to the end of the process, as its
// threads may still run, so the leak checker finds none of them lost.
TEST(ProgramAssembly, EveryProgramAProcessStartsStaysHeld) {
  lorvane::test::TempDir first;
  lorvane::test::TempDir second;
  ProgramOptions options;
  options.data_dir = first.path();
  Program& one = Program::start(std::move(options));
  options = ProgramOptions();
  options.data_dir = second.path();
  EXPECT_NE(&Program::start(std::move(options)), &one);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
  GTEST_SKIP() << "the leak checker runs in the sanitizer build only";
#endif
}

}  // namespace
}  // namespace lorvane::app
