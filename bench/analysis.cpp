// Background analysis end to end on a library of generator pictures at their real size: scan_folder from
// the call until every item is at level 2 or 3, the AI pass's rate from its first run to its last beside
// the cap its pacing sets, the bytes read per file, the time split between reading, parsing and writing,
// and the latency of a catalog command issued meanwhile.
//
// The library: 70 % ComfyUI PNGs with 20-60 KB of graph and workflow text, 30 % SD WebUI PNGs with their
// parameters text, 1-4 MB each with the pixel data in 8 KB IDAT chunks, as encoders write them. Only
// --distinct different files are written; the library's names are hard links to them, so that 20,000
// files of some 50 GB take a few GB of disk. The distinct files are read once before the first round, so
// the page cache holds them: a reader that reads whole files pays a copy from memory here, the disk in a
// real library.
//
// Each round starts from a fresh catalog with a fresh worker and watcher, as a first scan does. The bytes
// read are the process's own reads (/proc/self/io rchar), the catalog's included.
//
// Flags: --files=N (20000), --distinct=N (500), --rounds=N (3), --dir=PATH (the system's temporary
// folder), --profile=single|low|mid|high (mid).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_progress.h"
#include "analysis/metadata_worker.h"
#include "app/program.h"
#include "catalog/analysis_queue_queries.h"
#include "catalog/database.h"
#include "commands/dispatcher.h"
#include "folder_tracking/scan.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "shell/data_dir.h"
#include "support/call_command.h"
#include "support/generator_pngs.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t files = 20000;
  std::size_t distinct = 500;
  std::size_t rounds = 3;
  fs::path dir = fs::temp_directory_path();
  std::string profile = "mid";
};

// Items per second the AI pass's pauses alone allow: a sub-batch of 16 per 10 ms.
constexpr double kAiPacingCap = 16 / 0.010;

std::uint64_t process_bytes_read() {
  return fixtures::bytes_read_by("/proc/self/io");
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Hears the AI pass's progress (its first and latest event, with the bytes read by then) and the end of
// analysis (the phase-0 event).
class AnalysisWatcher : public platform::EventSink {
 public:
  struct Mark {
    Clock::time_point at;
    std::uint64_t bytes_read = 0;
  };

  void emit(std::string_view name, std::string_view payload) override {
    if (name != analysis::kScanProgressEvent) return;
    if (payload.starts_with("{\"phase\":3,")) {
      Mark mark{Clock::now(), process_bytes_read()};
      std::lock_guard<std::mutex> lock(mutex_);
      if (!first_ai_) first_ai_ = mark;
      last_ai_ = mark;
      return;
    }
    if (!payload.starts_with("{\"phase\":0,")) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = Mark{Clock::now(), process_bytes_read()};
    }
    changed_.notify_all();
  }

  bool wait_for_end(std::chrono::minutes deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return ended_.has_value(); });
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_.has_value();
  }
  std::optional<Mark> first_ai() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ai_;
  }
  std::optional<Mark> last_ai() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ai_;
  }
  Mark end() {
    std::lock_guard<std::mutex> lock(mutex_);
    return *ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Mark> first_ai_;
  std::optional<Mark> last_ai_;
  std::optional<Mark> ended_;
};

struct Library {
  fs::path media;
  std::uint64_t bytes = 0;  // of all files of the library, links counted as files
};

Library make_library(const fs::path& root, const Options& options) {
  Library library{root / "media", 0};
  const fs::path pool = root / "pool";
  fs::create_directories(pool);
  std::vector<std::uint64_t> sizes;
  for (std::size_t j = 0; j < options.distinct; ++j) {
    const std::string bytes = fixtures::generator_png(j);
    test::write_file(pool / (std::to_string(j) + ".png"), bytes);
    sizes.push_back(bytes.size());
  }
  for (std::size_t i = 0; i < options.files; ++i) {
    const fs::path folder = library.media / ("set" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    const std::size_t j = i % options.distinct;
    const std::string name = (fixtures::is_comfyui_generator_png(j) ? "ComfyUI_" : "webui_") +
                             std::to_string(100000 + i) + "_.png";
    fs::create_hard_link(pool / (std::to_string(j) + ".png"), folder / name);
    library.bytes += sizes[j];
  }
  std::string warm;
  for (std::size_t j = 0; j < options.distinct; ++j)
    warm = test::read_file(pool / (std::to_string(j) + ".png"));
  return library;
}

struct RoundFigures {
  double end_to_end_s = 0;
  double ai_s = 0;
  double ai_rate = 0;
  double end_to_end_rate = 0;
  double bytes_per_file = 0;
  double ai_bytes_per_file = 0;
};

double seconds(std::uint64_t ns) {
  return static_cast<double>(ns) / 1e9;
}
double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::optional<RoundFigures> run_round(const fs::path& root, const Library& library, const Options& options,
                                      std::size_t round) {
  const fs::path data = root / ("data" + std::to_string(round));
  fs::create_directories(data);
  {
    std::ofstream settings(shell::settings_path(data));
    settings << "{\"analysis_io_profile\": \"" << options.profile << "\"}";
  }
  AnalysisWatcher events;
  commands::AppState state;
  state.data_dir = data;
  state.events = &events;
  state.db = catalog::init_database(data).value();
  state.folders = std::make_shared<folders::WatchedFolderSets>();
  state.worker = std::make_shared<analysis::MetadataWorker>();
  state.removing_folders = std::make_shared<folders::RemovingFolders>();
  state.watcher = std::make_shared<folder_tracking::WatcherHandle>(state.folders, state.worker);
  folder_tracking::init_folder_watcher(*state.watcher, state.db, commands::AppHandle(&state));
  state.worker->start(commands::AppHandle(&state), state.db);
  commands::CommandTable table = app::build_command_table();
  commands::Dispatcher dispatcher(table, state);
  const double load_before = load_average();

  const std::uint64_t read_before = process_bytes_read();
  const Clock::time_point start = Clock::now();
  Result<std::uint64_t> scanned = folder_tracking::run_folder_scan(
      commands::AppHandle(&state), folder_tracking::folder_job_state(state).value(), library.media.string());
  const double scan_s = seconds(Clock::now() - start);
  if (!scanned) {
    std::fprintf(stderr, "scan_folder: %s\n", scanned.error().c_str());
    return std::nullopt;
  }

  // A catalog command every 20 ms while the analysis runs.
  std::vector<std::string> ids;
  for (std::uint8_t level : {0, 1}) {
    if (ids.empty()) ids = catalog::fetch_pending_item_ids(*state.db, level, "date_desc").value_or(ids);
  }
  std::vector<double> latencies_ms;
  std::thread prober([&] {
    for (std::size_t n = 0; !ids.empty() && !events.ended(); ++n) {
      const std::string args = "{\"id\":\"" + ids[(n * 7919) % ids.size()] + "\"}";
      const Clock::time_point asked = Clock::now();
      commands::Reply reply = test::call_command(dispatcher, "get_item_path", args);
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      if (reply.is_error()) std::fprintf(stderr, "get_item_path: %s\n", reply.body().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool ended = events.wait_for_end(std::chrono::minutes(30));
  prober.join();
  if (!ended) {
    std::fprintf(stderr, "round %zu: analysis did not end within 30 minutes\n", round + 1);
    return std::nullopt;
  }

  std::uint64_t analysed = 0;
  {
    auto conn = state.db->conn().lock();
    analysed =
        conn->query_value<std::uint64_t>("SELECT COUNT(*) FROM items WHERE has_metadata >= 2").value_or(0);
  }
  const AnalysisWatcher::Mark end = events.end();
  const std::optional<AnalysisWatcher::Mark> first_ai = events.first_ai();
  const std::optional<AnalysisWatcher::Mark> last_ai = events.last_ai();
  if (!first_ai || !last_ai || analysed != options.files) {
    std::fprintf(stderr, "round %zu: %llu of %zu items analysed\n", round + 1,
                 static_cast<unsigned long long>(analysed), options.files);
    return std::nullopt;
  }

  RoundFigures f;
  const double files = static_cast<double>(options.files);
  f.end_to_end_s = seconds(end.at - start);
  f.end_to_end_rate = files / f.end_to_end_s;
  f.ai_s = seconds(last_ai->at - first_ai->at);
  f.ai_rate = files / f.ai_s;
  f.bytes_per_file = static_cast<double>(end.bytes_read - read_before) / files;
  f.ai_bytes_per_file = static_cast<double>(last_ai->bytes_read - first_ai->bytes_read) / files;

  analysis::PassTimes& times = state.worker->pass_times();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    return latencies_ms.empty() ? 0.0 : latencies_ms[static_cast<std::size_t>(p * (latencies_ms.size() - 1))];
  };
  std::printf("round %zu (load average %.1f before, %.1f after)\n", round + 1, load_before, load_average());
  std::printf("  scan_folder: %llu files in %.2f s\n", static_cast<unsigned long long>(*scanned), scan_s);
  std::printf("  scan_folder until every item is at level 2/3: %.2f s, %.0f items/s\n", f.end_to_end_s,
              f.end_to_end_rate);
  std::printf(
      "  AI pass, first run to last: %.2f s, %.0f items/s (%.0f %% of the %.0f items/s its pauses allow)\n",
      f.ai_s, f.ai_rate, 100 * f.ai_rate / kAiPacingCap, kAiPacingCap);
  std::printf("  bytes read per file: %.0f end to end, %.0f in the AI pass (files average %.0f)\n",
              f.bytes_per_file, f.ai_bytes_per_file, static_cast<double>(library.bytes) / files);
  std::printf("  basic pass: read %.2f s, write %.2f s\n", seconds(times.basic_read_ns),
              seconds(times.basic_write_ns));
  std::printf(
      "  AI pass:    read %.2f s, parse %.2f s (waited for: %.2f s), write %.2f s (%.2f s on the worker "
      "thread)\n",
      seconds(times.ai_read_ns), seconds(times.ai_parse_ns), seconds(times.ai_read_waited_ns),
      seconds(times.ai_write_ns), seconds(times.ai_write_waited_ns));
  std::printf("  worker's pauses between chunks, sub-batches and runs: %.2f s\n", seconds(times.slept_ns));
  std::printf("  get_item_path during analysis: %zu calls, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              latencies_ms.size(), percentile(0.5), percentile(0.99),
              latencies_ms.empty() ? 0.0 : latencies_ms.back());
  std::fflush(stdout);
  state.watcher.reset();
  state.worker.reset();
  return f;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(const Options& options) {
  test::TempDir root(options.dir);
  const Clock::time_point made = Clock::now();
  const Library library = make_library(root.path(), options);
  std::printf("library: %zu files (%zu distinct), %.1f GB as files, made in %.0f s; profile %s\n",
              options.files, options.distinct, static_cast<double>(library.bytes) / 1e9,
              seconds(Clock::now() - made), options.profile.c_str());
  std::vector<RoundFigures> rounds;
  for (std::size_t r = 0; r < options.rounds; ++r) {
    std::optional<RoundFigures> figures = run_round(root.path(), library, options, r);
    if (!figures) return 1;
    rounds.push_back(*figures);
  }
  auto median_of = [&](double RoundFigures::*field) {
    std::vector<double> values;
    for (const RoundFigures& f : rounds) values.push_back(f.*field);
    return median(values);
  };
  std::printf(
      "median of %zu rounds: end to end %.2f s, %.0f items/s; AI pass %.2f s, %.0f items/s (%.0f %% of "
      "%.0f); "
      "bytes read per file %.0f (AI pass %.0f)\n",
      rounds.size(), median_of(&RoundFigures::end_to_end_s), median_of(&RoundFigures::end_to_end_rate),
      median_of(&RoundFigures::ai_s), median_of(&RoundFigures::ai_rate),
      100 * median_of(&RoundFigures::ai_rate) / kAiPacingCap, kAiPacingCap,
      median_of(&RoundFigures::bytes_per_file), median_of(&RoundFigures::ai_bytes_per_file));
  return 0;
}

}  // namespace
}  // namespace lorvane

int main(int argc, char** argv) {
  lorvane::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) options.files = std::stoul(std::string(arg.substr(8)));
    if (arg.rfind("--distinct=", 0) == 0)
      options.distinct = std::max<std::size_t>(1, std::stoul(std::string(arg.substr(11))));
    if (arg.rfind("--rounds=", 0) == 0)
      options.rounds = std::max<std::size_t>(1, std::stoul(std::string(arg.substr(9))));
    if (arg.rfind("--dir=", 0) == 0) options.dir = std::string(arg.substr(6));
    if (arg.rfind("--profile=", 0) == 0) options.profile = std::string(arg.substr(10));
  }
  return lorvane::run(options);
}
