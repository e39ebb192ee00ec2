// Tests of the worker's job queue: keys, merging of file reports, covering of directory jobs, deferral
// while a job with the same key runs, and the order in which the worker takes jobs.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/metadata_worker.h"
#include "common/path_keys.h"

namespace lorvane::analysis {
namespace {

FileChanged file_report(std::string path, std::string label = "os:Modify(Any)", bool retry = false) {
  FileChanged job;
  job.path = std::move(path);
  job.label = std::move(label);
  if (retry) job.retry_state = RetryState{FileStamp{1, 2}, job.label, std::nullopt, 1};
  return job;
}

DirectoryChanged directory_report(std::string path) {
  DirectoryChanged job;
  job.path = std::move(path);
  return job;
}

ScanFolder scan(std::string folder) {
  ScanFolder job;
  job.folder_path = std::move(folder);
  return job;
}

CatalogBatch batch(std::string marker) {
  CatalogBatch job;
  job.deleted = {std::move(marker)};
  return job;
}

// A short name of a job: its variant, its path and, for file reports, its label and retry state.
std::string describe(const WorkerJob& job) {
  if (const auto* file = std::get_if<FileChanged>(&job)) {
    return "file " + file->path + " " + file->label + (file->retry_state ? " retry" : "");
  }
  if (const auto* directory = std::get_if<DirectoryChanged>(&job)) return "dir " + directory->path;
  if (const auto* scan_job = std::get_if<ScanFolder>(&job)) return "scan " + scan_job->folder_path;
  if (const auto* batch_job = std::get_if<CatalogBatch>(&job)) return "batch " + batch_job->deleted.at(0);
  return "other";
}

class JobQueueTest : public ::testing::Test {
 protected:
  std::vector<std::string> queued() {
    std::vector<std::string> names;
    for (const QueuedJob& entry : worker_.jobs().lock()->entries()) names.push_back(describe(entry.job));
    return names;
  }
  // Submits the job and answers whether the worker was woken.
  bool submit(WorkerJob job) {
    std::uint64_t before = worker_.wake_requests();
    worker_.submit_job(std::move(job));
    return worker_.wake_requests() > before;
  }
  // Takes every queued job in the worker's order, finishing each at once.
  std::vector<std::string> take_all() {
    std::vector<std::string> names;
    while (std::optional<WorkerJob> job = worker_.take_next_job()) {
      names.push_back(describe(*job));
      if (std::optional<std::string> key = worker_job_key(*job)) worker_.finish_job(*key);
    }
    return names;
  }

  MetadataWorker worker_;
};

TEST(WorkerJobKey, FilePathsWithoutTrailingSeparatorsDirectoriesAsGiven) {
  struct Case {
    WorkerJob job;
    std::optional<std::string> key;
  };
  std::vector<Case> cases;
  cases.push_back({file_report("/a/b.png"), "/a/b.png"});
  cases.push_back({file_report("/a/b.png//"), "/a/b.png"});
  cases.push_back({file_report("/A/b.png"), "/A/b.png"});
  cases.push_back({file_report("/a\\b.png\\"), "/a\\b.png\\"});  // back-slashes are name characters
  cases.push_back({file_report("/"), "/"});
  cases.push_back({file_report("/a/\xFF.png"), "/a/\xEF\xBF\xBD.png"});
  cases.push_back({directory_report("/Photos/"), "dir:/Photos/"});
  cases.push_back({scan("/a"), std::nullopt});
  cases.push_back({batch("x"), std::nullopt});
  cases.push_back({RegisterFolder{}, std::nullopt});
  for (const Case& c : cases) EXPECT_EQ(worker_job_key(c.job), c.key) << describe(c.job);
}

TEST_F(JobQueueTest, AReportOfTheSameFileTakesTheOlderOnesPlace) {
  EXPECT_TRUE(submit(file_report("/a/b.png")));
  EXPECT_TRUE(submit(file_report("/a/c.png")));
  EXPECT_TRUE(submit(file_report("/a/b.png/", "os:Create(File)")));
  EXPECT_TRUE(submit(file_report("/A/b.png")));  // another spelling of letter case: another key
  EXPECT_EQ(queued(),
            (std::vector<std::string>{"file /a/b.png/ os:Create(File)", "file /a/c.png os:Modify(Any)",
                                      "file /A/b.png os:Modify(Any)"}));
}

TEST_F(JobQueueTest, AWaitingFreshReportOutlivesDiscoveriesAndRechecks) {
  struct Case {
    FileChanged incoming;
    bool kept_old;
  };
  const std::vector<Case> cases = {
      {file_report("/f.png", "directory_discovery"), true},
      {file_report("/f.png", "os:Modify(Any)", true), true},  // a re-check with retry state
      {file_report("/f.png", "os:Remove(Any)"), false},
  };
  for (const Case& c : cases) {
    MetadataWorker worker;
    worker.submit_job(file_report("/f.png"));
    std::uint64_t wakes = worker.wake_requests();
    worker.submit_job(c.incoming);
    auto jobs = worker.jobs().lock();
    ASSERT_EQ(jobs->size(), 1u);
    const auto& waiting = std::get<FileChanged>(jobs->entries().front().job);
    EXPECT_EQ(waiting.label, c.kept_old ? "os:Modify(Any)" : c.incoming.label) << c.incoming.label;
    EXPECT_EQ(worker.wake_requests() > wakes, !c.kept_old) << c.incoming.label;
  }
  // Only a fresh "os:" report is kept: a waiting discovery report gives way to a re-check.
  EXPECT_TRUE(submit(file_report("/g.png", "directory_discovery")));
  EXPECT_TRUE(submit(file_report("/g.png", "os:Modify(Any)", true)));
  EXPECT_TRUE(submit(file_report("/h.png", "os:Modify(Any)", true)));
  EXPECT_TRUE(submit(file_report("/h.png", "os:Modify(Any)", true)));  // both re-checks: the new one wins
  EXPECT_EQ(queued(), (std::vector<std::string>{"file /g.png os:Modify(Any) retry",
                                                "file /h.png os:Modify(Any) retry"}));
}

TEST_F(JobQueueTest, ADirectoryJobCoveredByAQueuedOneIsDroppedWithoutWaking) {
  ASSERT_TRUE(submit(directory_report("/photos")));
  EXPECT_FALSE(submit(directory_report("/Photos/2024")));  // covering ignores letter case
  EXPECT_FALSE(submit(directory_report("/photos/")));
  EXPECT_TRUE(submit(directory_report("/photos2")));
  EXPECT_TRUE(submit(file_report("/photos/x.png")));  // covering concerns directory jobs only
  EXPECT_EQ(queued(),
            (std::vector<std::string>{"dir /photos", "dir /photos2", "file /photos/x.png os:Modify(Any)"}));
}

TEST_F(JobQueueTest, ADirectoryJobDropsTheQueuedJobsBelowIt) {
  submit(directory_report("/a/b"));
  submit(file_report("/a/b/x.png"));
  submit(directory_report("/ab"));
  EXPECT_TRUE(submit(directory_report("/a")));
  EXPECT_EQ(queued(), (std::vector<std::string>{"file /a/b/x.png os:Modify(Any)", "dir /ab", "dir /a"}));
  EXPECT_TRUE(submit(directory_report("/")));  // the root holds every directory
  EXPECT_EQ(queued(), (std::vector<std::string>{"file /a/b/x.png os:Modify(Any)", "dir /"}));
}

TEST_F(JobQueueTest, JobsOfARunningKeyWaitInDeferred) {
  submit(directory_report("/a"));
  std::optional<WorkerJob> running = worker_.take_next_job();
  ASSERT_TRUE(running);
  submit(directory_report("/a/b"));
  EXPECT_TRUE(submit(directory_report("/a")));  // drops the waiting /a/b, parks itself
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(worker_.job_keys().lock()->deferred.size(), 1u);

  submit(file_report("/f.png"));
  std::optional<WorkerJob> file = worker_.take_next_job();
  ASSERT_TRUE(file);
  EXPECT_TRUE(submit(file_report("/f.png", "os:Create(File)")));
  EXPECT_TRUE(submit(file_report("/f.png", "os:Modify(Any)")));
  EXPECT_FALSE(submit(file_report("/f.png", "directory_discovery")));  // the parked fresh report stays

  // Finishing a key puts its deferred job at the back and wakes the worker.
  std::uint64_t wakes = worker_.wake_requests();
  worker_.finish_job("/f.png");
  EXPECT_GT(worker_.wake_requests(), wakes);
  worker_.finish_job("dir:/a");
  EXPECT_EQ(queued(), (std::vector<std::string>{"file /f.png os:Modify(Any)", "dir /a"}));
  EXPECT_TRUE(worker_.job_keys().lock()->in_flight.empty());
  EXPECT_TRUE(worker_.job_keys().lock()->deferred.empty());
  // A key without a deferred job finishes without a wake.
  wakes = worker_.wake_requests();
  worker_.finish_job("/nothing");
  EXPECT_EQ(worker_.wake_requests(), wakes);
}

TEST_F(JobQueueTest, JobsWithoutAKeyAreNeverMerged) {
  submit(scan("/same"));
  submit(scan("/same"));
  submit(RegisterFolder{});
  EXPECT_EQ(take_all(), (std::vector<std::string>{"scan /same", "scan /same", "other"}));
}

TEST_F(JobQueueTest, ABatchOvertakesTheReportsQueuedBeforeIt) {
  submit(file_report("/x"));
  submit(directory_report("/y"));
  submit(batch("z"));
  submit(scan("/s"));
  EXPECT_EQ(take_all(), (std::vector<std::string>{"batch z", "file /x os:Modify(Any)", "dir /y", "scan /s"}));

  submit(file_report("/x"));
  submit(scan("/s"));
  submit(batch("z"));
  EXPECT_EQ(take_all(), (std::vector<std::string>{"file /x os:Modify(Any)", "scan /s", "batch z"}));

  std::optional<WorkerJob> none = worker_.take_next_job();
  EXPECT_FALSE(none);
}

// A storm's first looks send stability retries that need a place each: while every place is taken, the
// worker goes on with the jobs that need none, and with the first looks once places are free again.
TEST_F(JobQueueTest, FirstLooksWithNoRoomForTheirRetriesGiveWayToOtherJobs) {
  auto room = std::make_shared<folders::StabilityRetryRoom>(1);
  auto first_look = [&](std::string path) {
    FileChanged job = file_report(std::move(path));
    job.retry_room = room;
    return job;
  };
  ASSERT_TRUE(room->take(std::chrono::milliseconds(0)));
  submit(first_look("/a"));
  submit(first_look("/b"));
  submit(file_report("/c", "os:Modify(Any)", true));
  submit(directory_report("/d"));
  submit(scan("/s"));
  submit(first_look("/e"));
  EXPECT_EQ(describe(*worker_.take_next_job()), "file /c os:Modify(Any) retry");
  worker_.finish_job("/c");
  EXPECT_EQ(describe(*worker_.take_next_job()), "dir /d");
  worker_.finish_job("dir:/d");
  room->give_back();
  // A place is free: the queue's own order again.
  EXPECT_EQ(describe(*worker_.take_next_job()), "file /a os:Modify(Any)");
  worker_.finish_job("/a");
  ASSERT_TRUE(room->take(std::chrono::milliseconds(0)));
  EXPECT_EQ(describe(*worker_.take_next_job()), "scan /s");
  // Nothing but first looks left: the front one is taken, to wait for its place.
  EXPECT_EQ(take_all(), (std::vector<std::string>{"file /b os:Modify(Any)", "file /e os:Modify(Any)"}));
  // A first look with no room of its own never waits.
  room->take(std::chrono::milliseconds(0));
  submit(file_report("/f"));
  submit(scan("/t"));
  EXPECT_EQ(take_all(), (std::vector<std::string>{"file /f os:Modify(Any)", "scan /t"}));
}

TEST(StabilityRetryRoom, ATakeWaitsForAPlaceGivenBackAndGivesUpAfterItsPatience) {
  folders::StabilityRetryRoom room(2);
  EXPECT_TRUE(room.take(std::chrono::milliseconds(0)));
  EXPECT_TRUE(room.take(std::chrono::milliseconds(0)));
  EXPECT_TRUE(room.full());
  // No place comes: the take runs out of patience and still counts its retry.
  EXPECT_FALSE(room.take(std::chrono::milliseconds(20)));
  EXPECT_EQ(room.taken(), 3u);
  room.give_back();
  ASSERT_TRUE(room.full());
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    room.give_back();
  });
  EXPECT_TRUE(room.take(std::chrono::minutes(5)));
  giver.join();
  EXPECT_EQ(room.taken(), 2u);
  room.give_back();
  room.give_back();
  room.give_back();  // more than was taken: the count stays at none
  EXPECT_EQ(room.taken(), 0u);
}

TEST_F(JobQueueTest, ATakenKeyIsInFlightUntilFinished) {
  submit(file_report("/f"));
  std::optional<WorkerJob> job = worker_.take_next_job();
  ASSERT_TRUE(job);
  EXPECT_TRUE(worker_.job_keys().lock()->in_flight.contains("/f"));
  submit(scan("/s"));
  std::optional<WorkerJob> unkeyed = worker_.take_next_job();
  ASSERT_TRUE(unkeyed);
  EXPECT_EQ(worker_.job_keys().lock()->in_flight.size(), 1u);
  worker_.finish_job("/f");
  EXPECT_TRUE(worker_.job_keys().lock()->in_flight.empty());
}

// A burst of renames queues a directory job for every old name and a file job for every new one; what a
// further submission or take costs must not grow with what is already queued.
TEST(JobQueueWork, ASubmissionCostsItsPathNotTheQueuesLength) {
  struct Cost {
    std::vector<std::uint64_t> submissions;
    std::uint64_t take = 0;
    std::size_t queued = 0;
  };
  auto costs_with = [](int renamed) {
    MetadataWorker worker;
    auto folder = [](int i) { return "/library/sub" + std::to_string(i % 20); };
    for (int i = 0; i < renamed; ++i) {
      worker.submit_job(directory_report(folder(i) + "/old" + std::to_string(i) + ".png"));
      worker.submit_job(file_report(folder(i) + "/new" + std::to_string(i) + ".png"));
    }
    for (int i = 0; i < 5; ++i) worker.submit_job(directory_report("/library/moved/f" + std::to_string(i)));
    Cost cost;
    auto submit = [&](WorkerJob job) {
      const std::uint64_t before = worker.jobs().lock()->steps();
      worker.submit_job(std::move(job));
      cost.submissions.push_back(worker.jobs().lock()->steps() - before);
    };
    const int last = renamed - 1;
    submit(directory_report("/library/sub3/gone.png"));   // neither covered nor covering
    submit(directory_report("/library/sub3/OLD3.png/"));  // covered by a queued one: dropped
    submit(file_report("/library/sub4/fresh.png"));       // a key not queued
    // The last new name reported again takes its place at the back of the burst.
    submit(file_report(folder(last) + "/new" + std::to_string(last) + ".png", "os:Create(File)"));
    submit(directory_report("/library/moved"));  // drops the five jobs below it
    worker.submit_job(batch("z"));
    const std::uint64_t before = worker.jobs().lock()->steps();
    std::optional<WorkerJob> taken = worker.take_next_job();  // the batch, from behind the whole burst
    cost.take = worker.jobs().lock()->steps() - before;
    EXPECT_TRUE(taken && std::holds_alternative<CatalogBatch>(*taken));
    cost.queued = worker.jobs().lock()->size();
    return cost;
  };
  const Cost small = costs_with(100);
  const Cost large = costs_with(4'000);
  EXPECT_EQ(small.queued, 100u * 2 + 3);
  EXPECT_EQ(large.queued, 4'000u * 2 + 3);
  EXPECT_EQ(large.submissions, small.submissions);
  EXPECT_EQ(large.take, small.take);
  // Lookups along a path of four names, and the five dropped jobs: tens of steps, not thousands.
  for (std::uint64_t steps : large.submissions) EXPECT_LT(steps, 40u);
  EXPECT_LT(large.take, 4u);
}

// The rules written as plain walks over a list, which the queue must agree with whatever it indexes.
class QueueRules {
 public:
  struct Job {
    std::string name;
    std::optional<std::string> key;
    std::optional<std::string> path_key;
    bool file = false;
    bool batch = false;
    bool report = false;  // a file or directory report
    std::string label;
    bool retry = false;
  };

  static Job of(const WorkerJob& job) {
    Job j;
    j.name = describe(job);
    j.key = worker_job_key(job);
    j.path_key = directory_job_path_key(job);
    if (const auto* file = std::get_if<FileChanged>(&job)) {
      j.file = true;
      j.label = file->label;
      j.retry = file->retry_state.has_value();
    }
    j.batch = std::holds_alternative<CatalogBatch>(job);
    j.report = j.file || std::holds_alternative<DirectoryChanged>(job);
    return j;
  }

  // Whether the worker is woken.
  bool submit(const Job& job) {
    if (!job.key) {
      queue_.push_back(job);
      return true;
    }
    if (job.path_key) {
      for (const Job& queued : queue_) {
        if (queued.path_key && key_equal_or_inside(*job.path_key, *queued.path_key)) return false;
      }
      std::erase_if(queue_, [&](const Job& queued) {
        return queued.path_key && key_equal_or_inside(*queued.path_key, *job.path_key);
      });
    }
    if (running_ == job.key) {
      auto found = deferred_.find(*job.key);
      if (found != deferred_.end() && keeps(found->second, job)) return false;
      deferred_.insert_or_assign(*job.key, job);
      return true;
    }
    for (Job& queued : queue_) {
      if (queued.key != job.key) continue;
      if (keeps(queued, job)) return false;
      queued = job;
      return true;
    }
    queue_.push_back(job);
    return true;
  }

  std::optional<std::string> take() {
    if (queue_.empty()) return std::nullopt;
    auto taken = queue_.begin();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->report) continue;
      if (it->batch) taken = it;
      break;
    }
    Job job = *taken;
    queue_.erase(taken);
    if (job.key) running_ = job.key;
    return job.name;
  }

  void finish() {
    if (!running_) return;
    auto found = deferred_.find(*running_);
    if (found != deferred_.end()) {
      queue_.push_back(found->second);
      deferred_.erase(found);
    }
    running_.reset();
  }

  std::vector<std::string> queued() const {
    std::vector<std::string> names;
    for (const Job& job : queue_) names.push_back(job.name);
    return names;
  }
  std::optional<std::string> running() const { return running_; }

 private:
  static bool keeps(const Job& waiting, const Job& incoming) {
    if (!waiting.file || !incoming.file) return false;
    if (waiting.label.size() <= 2 || !waiting.label.starts_with("os:")) return false;
    return incoming.label == kDirectoryDiscoveryLabel || (!waiting.retry && incoming.retry);
  }

  std::vector<Job> queue_;
  std::optional<std::string> running_;
  std::map<std::string, Job> deferred_;
};

// Random bursts over paths that nest, differ in letter case, back-slashes and trailing slashes, with takes
// and finishes between them: the queue keeps the jobs, their order and the wakes the rules give.
TEST_F(JobQueueTest, AgreesWithTheRulesOverRandomBursts) {
  const std::vector<std::string> paths = {"/",      "/a",     "/A",      "/a/",  "/a/b", "/a\\b", "/ab",
                                          "/a/b/c", "/a/B/c", "/a/b/c/", "/x/y", "",     "x",     "/a/b0"};
  const std::vector<std::string> labels = {"os:Modify(Any)", "os:Create(File)", "directory_discovery", "os:"};
  std::mt19937 random(41);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  QueueRules rules;
  std::optional<std::string> running;
  for (int step = 0; step < 4'000; ++step) {
    const std::size_t roll = pick(20);
    std::optional<WorkerJob> job;
    if (roll < 8) {
      job = file_report(paths[pick(paths.size())], labels[pick(labels.size())], pick(2) == 1);
    } else if (roll < 15) {
      job = directory_report(paths[pick(paths.size())]);
    } else if (roll == 15) {
      job = batch(std::to_string(step));
    } else if (roll == 16) {
      job = scan(std::to_string(step));
    }
    if (job) {
      const QueueRules::Job expected = QueueRules::of(*job);
      ASSERT_EQ(submit(std::move(*job)), rules.submit(expected)) << step << " " << expected.name;
    } else if (running) {
      worker_.finish_job(*running);
      rules.finish();
      running.reset();
    } else {
      std::optional<WorkerJob> taken = worker_.take_next_job();
      std::optional<std::string> expected = rules.take();
      ASSERT_EQ(taken.has_value(), expected.has_value()) << step;
      if (taken) {
        ASSERT_EQ(describe(*taken), *expected) << step;
        running = worker_job_key(*taken);
      }
      ASSERT_EQ(running, rules.running()) << step;
    }
    ASSERT_EQ(queued(), rules.queued()) << step;
  }
}

}  // namespace
}  // namespace lorvane::analysis
