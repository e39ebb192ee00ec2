// The program assembly sets every member the worker's commands read before start returns, with the pause
// flag taken from the stored settings, and starts no worker thread until asked.
#include "app/program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/metadata_worker.h"
#include "support/temp_dir.h"
#include "shell/data_dir.h"
#include "shell/settings_file.h"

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

}  // namespace
}  // namespace lorvane::app
