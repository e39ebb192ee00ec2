// Helpers of the analysis tests: a catalog in a temporary folder seeded with generated media files through
// the scan writer, a recorder of the page's events, and step contexts with a clock that only moves when
// told to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_steps.h"
#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "commands/app_state.h"
#include "common/json.h"
#include "platform/web_host.h"
#include "support/temp_dir.h"

namespace lorvane::test {

struct RecordedEvent {
  std::string name;
  json::Value payload;
};

// Keeps every event in order; waiters are woken at each one.
class EventRecorder : public platform::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload_json) override;
  std::vector<RecordedEvent> events();
  // The progress events' payloads, in order.
  std::vector<json::Value> progress();
  // The sync events' items, all in one list, in order.
  std::vector<json::Value> synced_items();
  // Waits until `done` holds for the events so far; false when it did not within the bound.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::seconds bound = std::chrono::seconds(60));
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

std::uint64_t field_u64(const json::Value& object, std::string_view key);
bool field_bool(const json::Value& object, std::string_view key);

// A clock that moves only by advance() or by `per_read` at every reading, and a sleep that only counts.
struct FakeTiming {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::chrono::milliseconds per_read{0};
  std::vector<std::chrono::milliseconds> sleeps;
  // Runs at each sleep (a test resumes a paused worker there, say).
  std::function<void()> on_sleep;

  analysis::StepTiming timing();
  int sleeps_of(std::chrono::milliseconds length) const;
};

// Generated files of each kind the analysis meets.
std::string sd_webui_png(std::uint32_t width, std::uint32_t height);
std::string truncated_png();
std::string plain_webp(std::uint32_t width, std::uint32_t height);
std::string small_mp4(std::uint32_t width, std::uint32_t height);

class AnalysisCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes the file into media/ and catalogues it at level 0 (with the others of the next commit()).
  std::string add_file(const std::string& name, const std::string& bytes, std::int64_t created_at = 1000);
  // Writes the pending records with the scan writer.
  void commit();
  void exec(const std::string& sql) const;
  std::int64_t level(const std::string& id) const;
  std::optional<std::int64_t> width(const std::string& id) const;
  std::int64_t count(const std::string& sql) const;

  // A step context over the catalog and the (unstarted) worker, with fake timing.
  analysis::StepContext context(FakeTiming& timing);

  TempDir dir_;
  std::filesystem::path media_;
  std::shared_ptr<catalog::Database> db_;
  EventRecorder recorder_;
  commands::AppState state_;
  std::shared_ptr<analysis::MetadataWorker> worker_;
  std::vector<MediaItem> pending_records_;
};

}  // namespace lorvane::test
