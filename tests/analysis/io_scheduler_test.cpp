// Tests of the media I/O scheduler: profiles, lane limits, the pool's size and names, and per-volume
// admission under many threads.
#include "analysis/io_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace lorvane::analysis {
namespace {

TEST(IoProfile, TextsAreComparedExactly) {
  struct Case {
    const char* text;
    IoProfile profile;
  };
  const std::vector<Case> cases = {
      {"single", IoProfile::kSingle}, {"low", IoProfile::kLow},  {"mid", IoProfile::kMid},
      {"high", IoProfile::kHigh},     {"High", IoProfile::kMid}, {"", IoProfile::kMid},
      {"turbo", IoProfile::kMid},     {"low ", IoProfile::kMid},
  };
  for (const Case& c : cases) EXPECT_EQ(io_profile_from_text(c.text), c.profile) << c.text;
}

TEST(LaneLimit, PerProfileDeviceAndPass) {
  struct Case {
    IoProfile profile;
    std::size_t solid_basic, solid_ai, rotating_basic, rotating_ai, unknown_basic, unknown_ai;
  };
  const std::vector<Case> cases = {
      {IoProfile::kSingle, 1, 1, 1, 1, 1, 1},
      {IoProfile::kLow, 2, 1, 1, 1, 1, 1},
      {IoProfile::kMid, 4, 2, 2, 1, 2, 1},
      {IoProfile::kHigh, 8, 4, 3, 2, 2, 1},
  };
  for (const Case& c : cases) {
    const int p = static_cast<int>(c.profile);
    EXPECT_EQ(lane_limit(c.profile, DeviceKind::kNoSeekPenalty, true), c.solid_basic) << p;
    EXPECT_EQ(lane_limit(c.profile, DeviceKind::kNoSeekPenalty, false), c.solid_ai) << p;
    EXPECT_EQ(lane_limit(c.profile, DeviceKind::kSeekPenalty, true), c.rotating_basic) << p;
    EXPECT_EQ(lane_limit(c.profile, DeviceKind::kSeekPenalty, false), c.rotating_ai) << p;
    EXPECT_EQ(lane_limit(c.profile, DeviceKind::kUnknown, true), c.unknown_basic) << p;
    EXPECT_EQ(lane_limit(c.profile, DeviceKind::kUnknown, false), c.unknown_ai) << p;
  }
}

TEST(IoPool, SizeAndThreadNames) {
  EXPECT_EQ(io_thread_count(0), 1u);
  EXPECT_EQ(io_thread_count(1), 1u);
  EXPECT_EQ(io_thread_count(6), 6u);
  EXPECT_EQ(io_thread_count(8), 8u);
  EXPECT_EQ(io_thread_count(16), 8u);
  EXPECT_EQ(io_thread_name(0), "lorvane-io-0");
  EXPECT_EQ(io_thread_name(7), "lorvane-io-7");

  std::shared_ptr<IoScheduler> scheduler = build_io_scheduler(0, IoProfile::kHigh);
  EXPECT_EQ(scheduler->profile, IoProfile::kHigh);
  TaskHandle<void> ran = scheduler->pool.spawn([] {});
  EXPECT_TRUE(ran.wait());
  EXPECT_EQ(scheduler->pool.thread_count(), 1u);
}

TEST(IoLanes, PermitsAreCountedPerVolumeAndReleasedOnce) {
  auto lanes = std::make_shared<IoLanes>();
  {
    IoPermit first = acquire_io_permit_within(lanes, "/a", 2);
    IoPermit second = acquire_io_permit_within(lanes, "/a", 2);
    IoPermit other = acquire_io_permit_within(lanes, "/b", 1);
    EXPECT_EQ(lanes->in_flight.lock()->at("/a"), 2u);
    IoPermit moved = std::move(second);  // moving hands over the permit, it does not release it
    EXPECT_EQ(lanes->in_flight.lock()->at("/a"), 2u);
    EXPECT_EQ(lanes->generation.load(), 0u);
  }
  EXPECT_TRUE(lanes->in_flight.lock()->empty());
  EXPECT_EQ(lanes->generation.load(), 3u);  // three releases, not four
}

TEST(IoLanes, AReleaseWithoutAnEntryStillAdvancesTheGeneration) {
  auto lanes = std::make_shared<IoLanes>();
  IoPermit held = acquire_io_permit_within(lanes, "/a", 1);
  { IoPermit stray(lanes, "/nowhere"); }
  EXPECT_EQ(lanes->generation.load(), 1u);
  EXPECT_EQ(lanes->in_flight.lock()->size(), 1u);
  EXPECT_EQ(lanes->in_flight.lock()->at("/a"), 1u);
}

// The highest value a counter reached, kept across threads.
void note_peak(std::atomic<std::size_t>& peak, std::size_t now) {
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

// Many threads read through two volumes with limits 2 and 1: no volume ever has more reads in flight than
// its limit, and while the first volume's lanes are held the second volume's readers all finish.
TEST(IoLanes, ManyThreadsNeverExceedALaneAndTheOtherVolumeKeepsMoving) {
  constexpr std::size_t kLimitA = 2;
  constexpr std::size_t kLimitB = 1;
  constexpr int kReadersPerVolume = 12;
  constexpr int kReadsEach = 200;
  auto lanes = std::make_shared<IoLanes>();

  std::atomic<std::size_t> in_a{0}, in_b{0}, peak_a{0}, peak_b{0};
  std::atomic<int> done_b{0};
  // Counts the reads in flight on a volume while a permit is held.
  auto read_on = [&](const char* volume, std::size_t limit, std::atomic<std::size_t>& in,
                     std::atomic<std::size_t>& peak) {
    IoPermit permit = acquire_io_permit_within(lanes, volume, limit);
    note_peak(peak, ++in);
    std::this_thread::yield();
    --in;
  };

  // Volume A is full while the gate is closed: two holders keep its lanes.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  std::atomic<int> holding{0};
  std::vector<std::thread> holders;
  for (std::size_t i = 0; i < kLimitA; ++i) {
    holders.emplace_back([&] {
      IoPermit permit = acquire_io_permit_within(lanes, "/volume-a", kLimitA);
      note_peak(peak_a, ++in_a);
      ++holding;
      std::unique_lock<std::mutex> lock(gate_mutex);
      gate_changed.wait(lock, [&] { return gate_open; });
      --in_a;
    });
  }
  EXPECT_TRUE(test::eventually([&] { return holding.load() == static_cast<int>(kLimitA); }));

  std::vector<std::thread> readers;
  for (int r = 0; r < kReadersPerVolume; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kReadsEach; ++i) read_on("/volume-a", kLimitA, in_a, peak_a);
    });
    readers.emplace_back([&] {
      for (int i = 0; i < kReadsEach; ++i) read_on("/volume-b", kLimitB, in_b, peak_b);
      ++done_b;
    });
  }

  // Every reader of B finishes although A admits nobody new (the bound only keeps a fault from hanging).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (done_b.load() < kReadersPerVolume && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(done_b.load(), kReadersPerVolume);
  EXPECT_EQ(in_a.load(), kLimitA);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  for (std::thread& t : holders) t.join();
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(peak_a.load(), kLimitA);
  EXPECT_EQ(peak_b.load(), kLimitB);
  EXPECT_TRUE(lanes->in_flight.lock()->empty());
  // One release per permit: the holders', A's readers' and B's readers'.
  EXPECT_EQ(lanes->generation.load(), kLimitA + 2u * kReadersPerVolume * kReadsEach);
}

}  // namespace
}  // namespace lorvane::analysis
