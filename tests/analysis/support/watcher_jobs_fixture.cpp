// The watcher job tests' folders and channels.
#include "analysis/support/watcher_jobs_fixture.h"

#include "folders/temp_folders.h"

namespace lorvane::test {

void WatcherJobTest::SetUp() {
  AnalysisCatalogTest::SetUp();
  auto [recovery_sender, recovery_receiver] = channel<folders::WatcherMessage>();
  recovery_ = std::make_shared<Mutex<Sender<folders::WatcherMessage>>>(std::move(recovery_sender));
  recovery_receiver_.emplace(std::move(recovery_receiver));
  auto [event_sender, event_receiver] = channel<platform::WatchEvent>();
  event_sender_ = std::move(event_sender);
  event_receiver_.emplace(std::move(event_receiver));
}

void WatcherJobTest::TearDown() {
  for (const std::filesystem::path& folder : temporary_folders_) {
    folders::temp_folder_registry().end_temp_folder_session(folder.string());
  }
}

void WatcherJobTest::watch_media() {
  folders::add_persistent_folder_key(*sets_, media_.string());
}

std::uint64_t WatcherJobTest::open_temporary(const std::filesystem::path& folder) {
  folders::add_temporary_folder_key(*sets_, folder.string());
  temporary_folders_.push_back(folder);
  return folders::temp_folder_registry().begin_temp_folder_session(folder.string());
}

analysis::FileChanged WatcherJobTest::file_job(const std::filesystem::path& path, bool in_persistent,
                                               bool in_temporary, std::string label) {
  return analysis::FileChanged{std::nullopt, path.string(), std::move(label), sets_,
                               recovery_,    in_persistent, in_temporary,     0,
                               nullptr};
}

analysis::FileChanged WatcherJobTest::job_from_retry(const folders::RetryMessage& retry) const {
  return analysis::FileChanged{retry.state,         retry.path,         retry.state.label, sets_,  recovery_,
                               retry.in_persistent, retry.in_temporary, retry.attempt,     nullptr};
}

analysis::DirectoryChanged WatcherJobTest::directory_job(const std::filesystem::path& path) {
  return analysis::DirectoryChanged{event_sender_, path.string(), db_, sets_, recovery_};
}

namespace {

template <typename T>
std::vector<T> drain(Receiver<T>& receiver) {
  std::vector<T> received;
  for (RecvResult<T> next = receiver.try_recv(); next.value; next = receiver.try_recv()) {
    received.push_back(std::move(*next.value));
  }
  return received;
}

}  // namespace

std::vector<folders::WatcherMessage> WatcherJobTest::messages() {
  return drain(*recovery_receiver_);
}

std::vector<platform::WatchEvent> WatcherJobTest::events() {
  return drain(*event_receiver_);
}

}  // namespace lorvane::test
