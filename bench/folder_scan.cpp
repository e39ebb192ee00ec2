// The folder scan end to end on a synthetic library of small files in nested folders, warm cache: scan_folder
// from the call to its answer (through the worker thread, as the page calls it), with the split into walk,
// records and writes measured alone on the same tree; then a quick rescan with nothing changed.
//
// Flags (before Google Benchmark's own): --files=N (100000), --dir=PATH (the system's temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/quick_rescan.h"
#include "folder_tracking/scan.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::size_t files = 100000;
  fs::path dir = fs::temp_directory_path();
};
Options options;

// Uses the steady clock, so a change of the system time during a run does not distort a figure.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 100 files to a folder, 10 folders to a parent.
void make_library(const fs::path& root, std::size_t files) {
  for (std::size_t i = 0; i < files; ++i) {
    // File 12345 goes to set12/part3: 12345 / 1000 is 12, and 12345 / 100 is 123, whose last digit
    // is 3.
    fs::path folder = root / ("set" + std::to_string(i / 1000)) / ("part" + std::to_string(i / 100 % 10));
    // Only the first file of each hundred creates the folder; the other 99 rely on it, so the
    // files must be written in order.
    if (i % 100 == 0) fs::create_directories(folder);
    test::write_file(folder / ("ComfyUI_" + std::to_string(100000 + i) + "_.png"), "png bytes");
  }
}

// The state the scan commands need, set up without the page. The app handles are made from the
// address of the state member, so an object must stay where it was built and outlive them.
struct BackEnd {
  commands::AppState state;
  analysis::FolderJobState jobs;

  explicit BackEnd(const fs::path& data) {
    state.db = catalog::init_database(data).value();
    state.folders = std::make_shared<folders::WatchedFolderSets>();
    state.worker = std::make_shared<analysis::MetadataWorker>();
    // Set before the worker starts, so there is no moment in which it could begin on analysis.
    state.worker->paused() = true;  // jobs only: the figures are the scan's
    state.removing_folders = std::make_shared<folders::RemovingFolders>();
    // Takes the folder sets and the worker, so both must exist by now.
    state.watcher = std::make_shared<folder_tracking::WatcherHandle>(state.folders, state.worker);
    folder_tracking::init_folder_watcher(*state.watcher, state.db, commands::AppHandle(&state));
    state.worker->start(commands::AppHandle(&state), state.db);
    // Comes last, when the state it is drawn from is complete.
    jobs = folder_tracking::folder_job_state(state).value();
  }
};

void BM_FolderScan(benchmark::State& bench) {
  // Made once, outside the loop; the library and both catalogs live under it.
  test::TempDir scratch(options.dir);
  const fs::path media = scratch / "media";
  make_library(media, options.files);
  for (auto _ : bench) {
    // Warm cache: one walk before anything is timed.
    (void)folder_tracking::collect_scan_entries(media.string());

    auto start = std::chrono::steady_clock::now();
    std::vector<folder_tracking::ScanEntry> entries = folder_tracking::collect_scan_entries(media.string());
    const double walk = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // The range covers all entries, so the records are built in a single call and timed apart from
    // the writes.
    std::vector<MediaItem> records = folder_tracking::build_scan_records(entries, 0, entries.size());
    const double build = seconds_since(start);
    {
      // A catalog of its own, so the real scan below still starts with an empty one. It is opened
      // before the clock starts.
      auto db = catalog::init_database(scratch / "split").value();
      start = std::chrono::steady_clock::now();
      catalog::enter_bulk_mode(*db);
      // Writes in steps of the scan's own chunk size, the last one shorter. Copying each chunk out
      // of the records is part of the time.
      for (std::size_t s = 0; s < records.size(); s += folder_tracking::kChunkSize) {
        std::vector<MediaItem> chunk(records.begin() + static_cast<std::ptrdiff_t>(s),
                                     records.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           records.size(), s + folder_tracking::kChunkSize)));
        (void)catalog::bulk_upsert_items(*db, chunk);
      }
      catalog::end_bulk_mode(*db);
      (void)catalog::checkpoint_wal(*db);
    }
    // Read after the block has ended, so letting go of the database handle is counted as well.
    const double writes = seconds_since(start);

    // Built before the clock is restarted, so opening the catalog and starting the worker are not
    // part of the scan's time.
    BackEnd back_end(scratch / "data");
    commands::AppHandle app(&back_end.state);
    start = std::chrono::steady_clock::now();
    Result<std::uint64_t> scanned = folder_tracking::run_folder_scan(app, back_end.jobs, media.string());
    const double scan = seconds_since(start);
    if (!scanned) {
      bench.SkipWithError(scanned.error().c_str());
      return;
    }
    start = std::chrono::steady_clock::now();
    // Runs on the same back end straight after the scan, with no file touched in between, so it
    // measures the cost of finding nothing to do.
    Result<analysis::QuickRescanStats> rescan = folder_tracking::run_quick_rescan(app, back_end.jobs, true);
    const double quick = seconds_since(start);
    if (!rescan) {
      bench.SkipWithError(rescan.error().c_str());
      return;
    }
    // Only the full scan is the benchmark's time; the rescan goes into a counter and the split is
    // printed below.
    bench.SetIterationTime(scan);
    bench.counters["files"] = static_cast<double>(*scanned);
    bench.counters["files_per_s"] = static_cast<double>(*scanned) / scan;
    bench.counters["quick_rescan_s"] = quick;
    std::cerr << "scan_folder: " << *scanned << " files in " << scan << " s (" << *scanned / scan
              << " files/s); split: walk " << walk << " s, records " << build << " s, writes " << writes
              << " s\nquick_rescan unchanged: " << rescan->total_scanned << " files in " << quick
              << " s (added " << rescan->added << ", updated " << rescan->updated << ", deleted "
              << rescan->deleted << ")\n";
  }
}

// One iteration, because the folders split and data keep their names within a run: a second pass
// would find both catalogs already filled.
BENCHMARK(BM_FolderScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Takes this program's own flags out of argv, leaving Google Benchmark's.
void read_options(int& argc, char** argv) {
  // Arguments that are not taken here move down over those that are, and the program name stays in
  // place.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--files=")) {
      // The 8 skipped characters are the flag's own name with its equals sign; text that is no
      // number gives 0 files.
      options.files = std::strtoull(std::string(arg.substr(8)).c_str(), nullptr, 10);
      continue;
    }
    if (arg.starts_with("--dir=")) {
      options.dir = std::string(arg.substr(6));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
}

}  // namespace
}  // namespace lorvane

int main(int argc, char** argv) {
  // Runs first, since the flags taken here would be reported as unrecognized below.
  lorvane::read_options(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
