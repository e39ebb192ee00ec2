// The analysis tests' catalog, event recorder, fake timing and generated files.
#include "analysis/support/analysis_fixture.h"

#include <thread>

#include "analysis/io_scheduler.h"
#include "catalog/scan_writer.h"
#include "metadata/probe.h"
#include "support/media_fixtures.h"
#include "support/scan_records.h"

namespace lorvane::test {

// Parsing comes before the lock, and a payload that is not JSON fails the test and returns, so the
// recorded list holds only parsed events, in the order they were added.
void EventRecorder::emit(std::string_view name, std::string_view payload_json) {
  Result<json::Value> payload = json::parse(payload_json);
  ASSERT_TRUE(payload) << payload.error();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(RecordedEvent{std::string(name), std::move(payload).value()});
  }
  // Notified after the lock is released, so a thread woken in wait_until does not at once block on
  // the same mutex.
  changed_.notify_all();
}

// Answers a copy taken under the lock, so callers can walk it, or move payloads out of it, while
// other threads go on emitting.
std::vector<RecordedEvent> EventRecorder::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<json::Value> EventRecorder::progress() {
  std::vector<json::Value> list;
  for (RecordedEvent& event : events()) {
    if (event.name == analysis::kScanProgressEvent) list.push_back(std::move(event.payload));
  }
  return list;
}

// Flattens the sync events: one with three items followed by one with two gives five entries in
// that order. Each such payload must be a JSON array, as it is dereferenced without a test.
std::vector<json::Value> EventRecorder::synced_items() {
  std::vector<json::Value> list;
  for (RecordedEvent& event : events()) {
    if (event.name != analysis::kMetadataSyncEvent) continue;
    for (json::Value& item : *event.payload.as_array()) list.push_back(std::move(item));
  }
  return list;
}

// The condition is tested before the first wait, so events recorded earlier count. It runs with
// mutex_ held and must look only at the list it is given: calling events() or progress() from it
// would lock the same mutex twice. False means the bound passed with the condition still unmet.
bool EventRecorder::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                               std::chrono::seconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return done(events_); });
}

void EventRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::uint64_t field_u64(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  // A missing field or one of another type gives the largest 64-bit value, so it cannot be
  // mistaken for a real zero.
  return value && value->as_u64() ? *value->as_u64() : ~std::uint64_t{0};
}

bool field_bool(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  // Absent, not a boolean and false all answer false, so a test expecting false does not prove
  // that the field is there.
  return value && value->as_bool() && *value->as_bool();
}

// Both callbacks hold this object's address, so it must outlive the StepTiming and stay in place.
analysis::StepTiming FakeTiming::timing() {
  return analysis::StepTiming{[this] {
                                // The clock moves only when read, and before it answers: from 0
                                // with per_read at 10, two reads give 10 and 20.
                                now += per_read;
                                return now;
                              },
                              [this](std::chrono::milliseconds length) {
                                // A sleep is recorded without waiting and does not move the clock;
                                // a test that wants time to pass can do so in on_sleep.
                                sleeps.push_back(length);
                                if (on_sleep) on_sleep();
                              }};
}

int FakeTiming::sleeps_of(std::chrono::milliseconds length) const {
  return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), length));
}

std::string sd_webui_png(std::uint32_t width, std::uint32_t height) {
  return fixtures::PngBuilder()
      .ihdr(width, height)
      .text("parameters",
            "a lighthouse at dusk\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: "
            "42, "
            "Size: 512x768, Model: dreamshaper")
      .idat(64)
      .iend()
      .bytes();
}

std::string truncated_png() {
  std::string whole = fixtures::PngBuilder().ihdr(64, 64).idat(64).iend().bytes();
  // Cuts inside the IHDR data: 8 bytes of signature, 4 of length and 4 of type leave 4 bytes, so
  // the width is there and the height is not.
  return whole.substr(0, 20);
}

std::string plain_webp(std::uint32_t width, std::uint32_t height) {
  return fixtures::WebpBuilder().vp8l(width, height).bytes();
}

std::string small_mp4(std::uint32_t width, std::uint32_t height) {
  // The length 12 is given because the text holds four zero bytes; without it the string would end
  // after the first "isom".
  return fixtures::box("ftyp", std::string("isom\0\0\0\0isom", 12)) +
         fixtures::moov(fixtures::trak(fixtures::tkhd(0, width, height)));
}

void AnalysisCatalogTest::SetUp() {
  media_ = dir_ / "media";
  std::filesystem::create_directories(media_);
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir_ / "data");
  ASSERT_TRUE(db) << db.error();
  db_ = *db;
  state_.data_dir = dir_ / "data";
  state_.db = db_;
  state_.events = &recorder_;
  worker_ = std::make_shared<analysis::MetadataWorker>();
  state_.worker = worker_;
}

// Writes the file at once but only queues its record; the catalog does not know the id until
// commit().
std::string AnalysisCatalogTest::add_file(const std::string& name, const std::string& bytes,
                                          std::int64_t created_at) {
  std::filesystem::path path = dir_.write("media/" + name, bytes);
  MediaItem record = scan_record_of_file(path, bytes.size(), created_at);
  pending_records_.push_back(record);
  return record.id;
}

void AnalysisCatalogTest::commit() {
  Status written = catalog::bulk_upsert_items(*db_, pending_records_);
  // A failed write returns here, leaving the records pending.
  ASSERT_TRUE(written) << written.error();
  pending_records_.clear();
}

void AnalysisCatalogTest::exec(const std::string& sql) const {
  auto conn = db_->conn().lock();
  Status done = conn->execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

std::int64_t AnalysisCatalogTest::count(const std::string& sql) const {
  auto conn = db_->conn().lock();
  Result<std::int64_t> value = conn->query_value<std::int64_t>(sql);
  EXPECT_TRUE(value) << sql << ": " << (value ? "" : value.error());
  // Counts are never negative, so -1 cannot pass for a real one after a failed query.
  return value ? *value : -1;
}

std::int64_t AnalysisCatalogTest::level(const std::string& id) const {
  return count("SELECT has_metadata FROM items WHERE id = '" + id + "'");
}

std::optional<std::int64_t> AnalysisCatalogTest::width(const std::string& id) const {
  auto conn = db_->conn().lock();
  // The outer optional says whether a row was found, the inner one whether its width is NULL. Both
  // cases, and a failed query, come back as nullopt.
  Result<std::optional<std::optional<std::int64_t>>> value =
      conn->query_optional_value<std::optional<std::int64_t>>("SELECT width FROM items WHERE id = ?1", id);
  if (!value || !*value) return std::nullopt;
  return **value;
}

// Each call builds a new scheduler but shares the fixture's worker and database. The timing passed
// in must outlive the context, whose callbacks point back at it.
analysis::StepContext AnalysisCatalogTest::context(FakeTiming& timing) {
  return analysis::StepContext{*worker_,
                               *db_,
                               commands::AppHandle(&state_),
                               analysis::build_io_scheduler(4, analysis::IoProfile::kHigh),
                               timing.timing(),
                               {}};
}

}  // namespace lorvane::test
