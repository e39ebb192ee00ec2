// Helpers of the watcher job tests: the analysis catalog with watched folders, the recovery and event
// channels the jobs report to (received for real), and the re-submission the recovery thread would make of
// a Retry, without its delay.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/jobs.h"
#include "analysis/support/analysis_fixture.h"
#include "folders/folder_sets.h"
#include "folders/watcher_messages.h"
#include "platform/fs_watch.h"

namespace lorvane::test {

class WatcherJobTest : public AnalysisCatalogTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers media/ as a persistent folder, or `folder` as an open temporary one (its registry session
  // ended again after the test).
  void watch_media();
  std::uint64_t open_temporary(const std::filesystem::path& folder);

  analysis::FileChanged file_job(const std::filesystem::path& path, bool in_persistent, bool in_temporary,
                                 std::string label = "os:Create(Any)");
  // The job the recovery thread submits when the retry comes due.
  analysis::FileChanged job_from_retry(const folders::RetryMessage& retry) const;
  analysis::DirectoryChanged directory_job(const std::filesystem::path& path);

  // Everything sent on the recovery channel, and on the event channel, so far.
  std::vector<folders::WatcherMessage> messages();
  std::vector<platform::WatchEvent> events();

  std::shared_ptr<folders::WatchedFolderSets> sets_ = std::make_shared<folders::WatchedFolderSets>();
  folders::RecoverySender recovery_;
  std::optional<Receiver<folders::WatcherMessage>> recovery_receiver_;
  Sender<platform::WatchEvent> event_sender_;
  std::optional<Receiver<platform::WatchEvent>> event_receiver_;
  std::vector<std::filesystem::path> temporary_folders_;
};

}  // namespace lorvane::test
