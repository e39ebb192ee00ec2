// Throughput of the catalog writers: a synthetic library written by the scan writer in bulk mode, then
// parse results with generation metadata stored by the analysis writer.
//
// Flags (before Google Benchmark's own): --items=N (1000000), --chunk=N (25000), --parsed=N (100000),
// --parse-batch=N (512, the analysis flush size), --dir=PATH (the system's temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/analysis_writer.h"
#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "common/path_keys.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

// The defaults stand for flags that are not given; read_options fills the rest before a benchmark
// runs.
struct Options {
  std::size_t items = 1000000;
  std::size_t chunk = 25000;
  std::size_t parsed = 100000;
  std::size_t parse_batch = 512;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
};
Options options;

constexpr std::size_t kFilesPerFolder = 1000;

// The catalog both benchmarks use: written by the scan benchmark, or built untimed when it was not run.
struct Library {
  test::TempDir dir{options.dir};  // the catalog's folder, removed after the catalog is closed
  std::shared_ptr<catalog::Database> db;
  std::vector<std::string> ids;  // in scan order

  const std::filesystem::path& folder() const { return dir.path(); }
};
// Null until a benchmark needs it. The scan benchmark replaces it, the_library() fills it on
// demand, and main() empties it.
std::unique_ptr<Library> library;

// Records as a folder scan builds them: a thousand files per folder, ids from the full path.
void build_chunk(std::size_t first, std::size_t count, std::vector<MediaItem>& out) {
  // Clearing keeps the capacity, so the one vector serves chunk after chunk without a new
  // allocation.
  out.clear();
  for (std::size_t i = first; i < first + count; ++i) {
    MediaItem& item = out.emplace_back();
    // The folder follows from the index alone, so chunk borders do not matter: item 2500 lands in
    // set2 whichever chunk holds it.
    item.directory = "/home/user/Pictures/library/set" + std::to_string(i / kFilesPerFolder);
    item.file_name = "ComfyUI_" + std::to_string(100000 + i) + "_.png";
    item.path = join_path(item.directory, item.file_name);
    // The id is derived from the path, so the path has to be set first.
    item.id = item_id_for_path(item.path);
    item.extension = "png";
    item.media_type = MediaType::Image;
    // Sizes spread over 1,500,000 to 2,399,999 and repeat only after 900,000 items; item 1 gets
    // 1,507,919.
    item.file_size = 1500000 + (i * 7919) % 900000;
    item.created_at = 1690000000 + static_cast<std::int64_t>(i) * 13;
    item.modified_at = item.created_at + 5;
  }
}

// Drops the fraction and groups the digits by thousands, working from the right so that earlier
// insertions do not shift later positions: 1234567 becomes 1234,567 and then 1,234,567.
std::string number_text(double value) {
  std::string text = std::to_string(static_cast<long long>(value));
  // The size is made a signed int because the position falls to zero or below at the end; an
  // unsigned one would wrap round and the loop would go on.
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
    text.insert(static_cast<std::size_t>(at), ",");
  return text;
}

// Adds the write-ahead log to the database file, since rows may still be in the log. A file that
// is absent or cannot be read counts as zero.
std::uintmax_t catalog_bytes(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  for (const char* name : {"lorvane.db", "lorvane.db-wal"}) {
    std::error_code ignored;
    std::uintmax_t size = std::filesystem::file_size(folder / name, ignored);
    if (!ignored) total += size;
  }
  return total;
}

// Scans the library into a new catalog; answers the seconds spent inside the scan writer.
double scan_library(Library& lib) {
  Result<std::shared_ptr<catalog::Database>> db = catalog::open_catalog_db(lib.folder() / "lorvane.db");
  if (!db) {
    std::cerr << "cannot open the catalog: " << db.error() << "\n";
    std::exit(1);
  }
  lib.db = *db;
  lib.ids.clear();
  // Reserved for the whole library, so the list does not reallocate as it grows.
  lib.ids.reserve(options.items);

  std::vector<MediaItem> chunk;
  chunk.reserve(options.chunk);
  double seconds = 0;
  // Bulk mode is entered once before the first chunk and ended once after the last, not around
  // each chunk.
  catalog::enter_bulk_mode(*lib.db);
  for (std::size_t first = 0; first < options.items; first += options.chunk) {
    // The last chunk takes what is left: 60,000 items in chunks of 25,000 give 25,000, 25,000 and
    // 10,000. Building the records comes before the clock starts, so it is not counted.
    build_chunk(first, std::min(options.chunk, options.items - first), chunk);
    auto start = std::chrono::steady_clock::now();
    Status written = catalog::bulk_upsert_items(*lib.db, chunk);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
      std::cerr << "scan chunk failed: " << written.error() << "\n";
      std::exit(1);
    }
    // The ids are copied out here because the next round clears the chunk. Their order makes
    // ids[i] the id of item i.
    for (const MediaItem& item : chunk) lib.ids.push_back(item.id);
  }
  // Leaving bulk mode and the checkpoint are timed too, so work put off during the chunks still
  // shows in the figure.
  auto start = std::chrono::steady_clock::now();
  catalog::end_bulk_mode(*lib.db);
  (void)catalog::checkpoint_wal(*lib.db);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds;
}

// Lets the parse benchmark run alone, for example under a filter: the scan then happens here and
// its time is thrown away.
Library& the_library() {
  if (!library) {
    library = std::make_unique<Library>();
    scan_library(*library);
  }
  return *library;
}

// A ComfyUI-like record: prompts of a few hundred characters, tags, LoRAs and a workflow of a few KiB.
AiMetadata synthetic_metadata(std::size_t i) {
  AiMetadata m;
  // The remainders below make values recur as in a real library: 977 different prompts, 17 models
  // and 31 style LoRAs, whatever the number of items.
  m.tool_type = "comfyui";
  m.positive_prompt =
      "masterpiece, best quality, 1girl, solo, long hair, looking at viewer, smile, outdoors, sky, "
      "cloud, scenery, sunset, detailed background, variation " +
      std::to_string(i % 977);
  m.negative_prompt =
      "lowres, bad anatomy, bad hands, text, error, missing fingers, worst quality, jpeg artifacts";
  m.model_name = "model_v" + std::to_string(i % 17) + ".safetensors";
  m.loras = {LoraInfo{"detail_tweaker", 0.6f}, LoraInfo{"style_" + std::to_string(i % 31), 0.8f}};
  m.seed = static_cast<std::int64_t>(i * 2654435761u);
  m.steps = 28;
  m.sampler = "dpmpp_2m";
  m.cfg_scale = 6.5f;
  // The JSON is put together by hand, with a comma before every node but the first. Item 100, node
  // 3 gets the position [120,120] and 103 as its first widget value.
  std::string workflow = "{\"last_node_id\":42,\"nodes\":[";
  for (int node = 0; node < 24; ++node) {
    if (node != 0) workflow += ',';
    workflow += "{\"id\":" + std::to_string(node) + ",\"type\":\"KSampler\",\"pos\":[" +
                std::to_string(node * 40) + ",120],\"widgets_values\":[" + std::to_string(i + node) +
                ",\"randomize\",28,6.5,\"dpmpp_2m\"]}";
  }
  workflow += "]}";
  m.raw_workflow_json = std::move(workflow);
  m.tags = {"1girl", "solo", "long hair", "smile", "outdoors", "sky", "sunset", "scenery"};
  return m;
}

void BM_ScanWriter(benchmark::State& state) {
  for (auto _ : state) {
    // The old library goes first. Assigning alone would build the new one while the old catalog
    // and its folder still existed, and both would take up disk space at once.
    library.reset();
    library = std::make_unique<Library>();
    double seconds = scan_library(*library);
    state.SetIterationTime(seconds);
    state.counters["rows"] = static_cast<double>(options.items);
    state.counters["rows_per_s"] = static_cast<double>(options.items) / seconds;
    state.counters["file_MB"] = static_cast<double>(catalog_bytes(library->folder())) / 1e6;
    std::cerr << "scan writer: " << number_text(static_cast<double>(options.items)) << " rows in chunks of "
              << number_text(static_cast<double>(options.chunk)) << ", "
              << number_text(options.items / seconds) << " rows/s, catalog "
              << number_text(static_cast<double>(catalog_bytes(library->folder()))) << " bytes\n";
  }
}

void BM_StoreParseResults(benchmark::State& state) {
  // Fetched ahead of the loop, so a library that has to be built here stays out of the measured
  // time.
  Library& lib = the_library();
  // Limited to the ids there are, so a --parsed larger than --items does not index past the end.
  std::size_t count = std::min(options.parsed, lib.ids.size());
  std::vector<catalog::ParsedItem> batch;
  for (auto _ : state) {
    double seconds = 0;
    for (std::size_t first = 0; first < count; first += options.parse_batch) {
      batch.clear();
      // The inner limit cuts the last batch short: 100,000 results in batches of 512 make 195 full
      // batches and one of 160.
      for (std::size_t i = first; i < std::min(count, first + options.parse_batch); ++i) {
        batch.push_back(
            catalog::ParsedItem{lib.ids[i], MediaDimensions::of(832, 1216), synthetic_metadata(i)});
      }
      // Starts after the batch is filled, which leaves the making of the synthetic metadata out of
      // the figure.
      auto start = std::chrono::steady_clock::now();
      Status stored = catalog::store_parse_results(*lib.db, batch);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!stored) {
        state.SkipWithError(stored.error().c_str());
        return;
      }
    }
    auto start = std::chrono::steady_clock::now();
    (void)catalog::checkpoint_wal(*lib.db);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["rows"] = static_cast<double>(count);
    state.counters["rows_per_s"] = static_cast<double>(count) / seconds;
    state.counters["file_MB"] = static_cast<double>(catalog_bytes(lib.folder())) / 1e6;
    std::cerr << "store_parse_results: " << number_text(static_cast<double>(count))
              << " results in batches of " << options.parse_batch << ", " << number_text(count / seconds)
              << " rows/s, catalog " << number_text(static_cast<double>(catalog_bytes(lib.folder())))
              << " bytes\n";
  }
}

// Manual time makes the report show the seconds passed to SetIterationTime, not the whole loop
// body. The scan is registered first, so the parse benchmark can go on with the catalog it leaves.
BENCHMARK(BM_ScanWriter)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreParseResults)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Takes this program's own flags out of argv, leaving Google Benchmark's.
void read_options(int& argc, char** argv) {
  // Starts at 1 to keep the program name in argv[0].
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Answers whether the argument is this flag and, if so, stores its number. The copy into a
    // string gives strtoull the terminating null that a string_view does not promise; text that is
    // no number gives 0.
    auto size_flag = [&](std::string_view name, std::size_t& out) {
      if (!arg.starts_with(name)) return false;
      out = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
      return true;
    };
    if (size_flag("--items=", options.items) || size_flag("--chunk=", options.chunk) ||
        size_flag("--parsed=", options.parsed) || size_flag("--parse-batch=", options.parse_batch)) {
      continue;
    }
    if (arg.starts_with("--dir=")) {
      options.dir = std::string(arg.substr(6));
      continue;
    }
    // Packs the remaining arguments in place. The write position never passes the read position,
    // so no unread argument is overwritten.
    argv[kept++] = argv[i];
  }
  argc = kept;
  // A step of zero would keep the chunk loop at its first item for ever; the batch size below has
  // the same limit for the same reason.
  if (options.chunk == 0) options.chunk = 1;
  if (options.parse_batch == 0) options.parse_batch = 1;
}

}  // namespace
}  // namespace lorvane

int main(int argc, char** argv) {
  // Has to come before the check for unrecognized arguments, which would otherwise reject this
  // program's own flags.
  lorvane::read_options(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closes the catalog and removes its folder while main is still running, not during the
  // destruction of globals.
  lorvane::library.reset();
  return 0;
}
