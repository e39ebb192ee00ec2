// Latency of the catalog window on generated catalogs of 100,000 and 1,000,000 items: cold index rebuilds for
// the date, natural name and size orders and for a search text, reuse with and without refresh, and window
// cuts by anchor and by ratio. Beside them, in the same run, the floor: the window's own statement for the
// date order, its eleven columns in its order, stepped to the end on the reader connection.
//
// On the same catalogs, the reads that walk every item outside the window: the folder lists' per-directory
// counts on the reader beside the count they replaced on the writer. The writer's mapped share of the
// catalog file after each is the counter writer_map_MiB.
//
// Each catalog is generated once into a temporary folder (--dir=PATH, default the system's) and removed at
// the end, unless --keep leaves it for the next run. Index memory is reported as the counter index_MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/analysis_queue_queries.h"
#include "catalog/database.h"
#include "catalog/folder_listing.h"
#include "common/path_keys.h"
#include "gallery/catalog_window.h"

namespace lorvane {
namespace {

std::filesystem::path bench_dir = std::filesystem::temp_directory_path();
// --keep: generated catalogs stay after the run and are used again by the next one (for profiling).
bool keep_catalogs = false;

constexpr std::size_t kFilesPerFolder = 1000;
// One item in this many has generation metadata with a full-text row.
constexpr std::size_t kAnalysedEvery = 3;

const char* const kWords[] = {"castle", "forest", "portrait", "city",  "night", "river",  "dragon", "sunset",
                              "ocean",  "street", "garden",   "robot", "snow",  "desert", "flower", "temple"};

// A fixed pseudo-random sequence, so every run builds the same catalog.
struct Lcg {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
};

struct BenchCatalog {
  std::filesystem::path dir;
  std::shared_ptr<catalog::Database> db;
  std::string anchor_id;

  explicit BenchCatalog(std::size_t items) {
    dir = bench_dir /
          ("lorvane-bench-window-" + (keep_catalogs ? std::string("kept") : std::to_string(::getpid())) +
           "-" + std::to_string(items));
    const bool reuse = keep_catalogs && std::filesystem::exists(dir / "lorvane.db");
    if (!reuse) std::filesystem::remove_all(dir);
    db = std::move(catalog::init_database(dir)).value();
    if (!reuse) fill(items);
    (void)catalog::checkpoint_wal(*db);  // as a scan leaves it
    // The oldest item: the last of the date order, the far end of the anchor's search.
    auto conn = db->conn().lock();
    anchor_id =
        std::move(conn->query_value<std::string>("SELECT id FROM items ORDER BY created_at ASC LIMIT 1"))
            .value();
  }
  ~BenchCatalog() {
    db.reset();
    std::error_code ignored;
    if (!keep_catalogs) std::filesystem::remove_all(dir, ignored);
  }

  void fill(std::size_t items) {
    auto conn = db->conn().lock();
    auto tx = catalog::Transaction::begin(*conn);
    auto dir_insert = conn->prepare("INSERT INTO directories (id, path) VALUES (?1, ?2)");
    for (std::size_t d = 0; d <= items / kFilesPerFolder; ++d) {
      check(dir_insert->execute(static_cast<std::int64_t>(d + 1),
                                "/home/user/Pictures/library/set" + std::to_string(d)));
    }
    auto item_insert = conn->prepare(
        "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
        "modified_at, width, height, has_metadata, is_favorite, rating) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, "
        "?9, ?10, ?11, ?12, ?13)");
    auto meta_insert = conn->prepare(
        "INSERT INTO metadata (item_id, tool_type, positive_prompt, model_name, tags_json) VALUES (?1, "
        "'comfyui', ?2, 'model-xl', ?3)");
    auto fts_insert = conn->prepare(
        "INSERT INTO items_fts (file_name, positive_prompt, negative_prompt, model_name, tags) VALUES (?1, "
        "?2, "
        "'', 'model-xl', ?3)");
    auto map_insert = conn->prepare("INSERT INTO items_fts_map (rowid, item_id) VALUES (?1, ?2)");
    Lcg random{items};
    const std::int64_t start = 1'500'000'000;  // mid 2017; about six years follow
    for (std::size_t i = 0; i < items; ++i) {
      const std::size_t folder = i / kFilesPerFolder;
      // Unique within the folder; digit runs of several lengths for the natural order.
      const std::string n = std::to_string(i);
      std::string name;
      switch (random.next() % 4) {
        case 0:
          name = "ComfyUI_" + std::to_string(random.next() % 100000) + "_" + n + "_.png";
          break;
        case 1:
          name = "IMG_" + n + ".JPG";
          break;
        case 2:
          name = "photo (" + std::to_string(random.next() % 500) + ") " + n + ".webp";
          break;
        default:
          name = std::string(kWords[random.next() % 16]) + "-" + n + ".png";
          break;
      }
      const std::string path = join_path("/home/user/Pictures/library/set" + std::to_string(folder), name);
      const std::string id = item_id_for_path(path);
      const std::int64_t created = start + static_cast<std::int64_t>(random.next() % 190'000'000);
      const bool video = random.next() % 10 == 0;
      const bool analysed = i % kAnalysedEvery == 0;
      const std::int64_t w = 512 + static_cast<std::int64_t>(random.next() % 4) * 256;
      const std::int64_t h = 512 + static_cast<std::int64_t>(random.next() % 4) * 256;
      const std::size_t dot = name.rfind('.');
      check(item_insert->execute(id, static_cast<std::int64_t>(folder + 1), name, name.substr(dot + 1),
                                 video ? "video" : "image",
                                 static_cast<std::int64_t>(200'000 + random.next() % 8'000'000), created,
                                 created + 60, w, h, analysed ? 3 : 1, random.next() % 50 == 0 ? 1 : 0, 0));
      if (analysed) {
        const std::string prompt = std::string("masterpiece, ") + kWords[random.next() % 16] + ", " +
                                   kWords[random.next() % 16] + ", detailed";
        const std::string tags = std::string("[\"") + kWords[random.next() % 16] + "\"]";
        check(meta_insert->execute(id, prompt, tags));
        check(fts_insert->execute(name, prompt, tags));
        check(map_insert->execute(conn->last_insert_rowid(), id));
      }
    }
    if (Status committed = tx->commit(); !committed) fail(committed.error());
  }

  [[noreturn]] static void fail(const std::string& error) {
    std::fprintf(stderr, "generating the catalog failed: %s\n", error.c_str());
    std::exit(1);
  }
  static void check(const Result<int>& done) {
    if (!done) fail(done.error());
  }
};

BenchCatalog& catalog_of(std::size_t items) {
  static std::map<std::size_t, std::unique_ptr<BenchCatalog>> catalogs;
  auto& slot = catalogs[items];
  if (!slot) slot = std::make_unique<BenchCatalog>(items);
  return *slot;
}

gallery::SearchFilter filter_for(const std::string& sort_by,
                                 std::optional<std::string> query = std::nullopt) {
  gallery::SearchFilter filter;
  filter.sort_by = sort_by;
  filter.limit = 2000;
  filter.query = std::move(query);
  return filter;
}

void forget_index(catalog::Database& db) {
  db.catalog_index().lock()->index.reset();
}

double index_mib(catalog::Database& db) {
  auto slot = db.catalog_index().lock();
  if (!slot->index || !slot->index->data) return 0;
  return static_cast<double>(slot->index->data->memory_bytes()) / (1024.0 * 1024.0);
}

std::size_t window_call(catalog::Database& db, const gallery::SearchFilter& filter,
                        std::optional<double> ratio, const std::optional<std::string>& anchor, bool refresh) {
  static const std::vector<json::Value> kNoExtras;
  Result<std::string> packet = gallery::catalog_window(db, filter, ratio, anchor, kNoExtras, refresh);
  if (!packet) {
    std::fprintf(stderr, "catalog_window failed: %s\n", packet.error().c_str());
    std::exit(1);
  }
  return packet->size();
}

// The window's own statement for the date order (its eleven columns, its order), stepped to the end on
// the reader connection the window reads on, every column read; the reader is held for the whole run, so
// no lock is taken per pass.
constexpr const char* kFloorSql =
    "SELECT id, width, height, media_type, created_at, modified_at, file_name, has_metadata, is_favorite, "
    "rating, 0 AS file_size FROM items ORDER BY created_at DESC, file_name DESC, id ASC";
constexpr int kFloorColumns = 11;

void BM_Floor(benchmark::State& state) {
  BenchCatalog& c = catalog_of(static_cast<std::size_t>(state.range(0)));
  std::size_t rows = 0;
  auto reader = c.db->reader().lock();
  auto stmt = reader->prepare_cached(kFloorSql);
  if (!stmt) {
    std::fprintf(stderr, "the floor's statement failed: %s\n", stmt.error().c_str());
    std::exit(1);
  }
  for (auto _ : state) {
    stmt->reset();
    rows = 0;
    for (;;) {
      Result<bool> more = stmt->step();
      if (!more || !*more) break;
      sqlite3_stmt* row = stmt->handle();
      for (int column = 0; column < kFloorColumns; ++column) {
        if (sqlite3_column_type(row, column) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(row, column));
          benchmark::DoNotOptimize(sqlite3_column_bytes(row, column));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(row, column));
        }
      }
      ++rows;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// A cold rebuild: the index is dropped before each call.
void rebuild(benchmark::State& state, const gallery::SearchFilter& filter) {
  BenchCatalog& c = catalog_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    forget_index(*c.db);
    state.ResumeTiming();
    benchmark::DoNotOptimize(window_call(*c.db, filter, std::nullopt, std::nullopt, false));
  }
  state.counters["index_MiB"] = index_mib(*c.db);
  auto slot = c.db->catalog_index().lock();
  state.counters["records"] = static_cast<double>(slot->index->data->record_count());
}

void BM_RebuildDateDesc(benchmark::State& state) {
  rebuild(state, filter_for("date_desc"));
}
void BM_RebuildNameAsc(benchmark::State& state) {
  rebuild(state, filter_for("name_asc"));
}
void BM_RebuildSizeDesc(benchmark::State& state) {
  rebuild(state, filter_for("size_desc"));
}
void BM_RebuildSearch(benchmark::State& state) {
  rebuild(state, filter_for("date_desc", "castle"));
}

// Reuse of a built index, and cuts of it; `ask` makes one call.
template <typename Ask>
void reuse(benchmark::State& state, Ask&& ask) {
  BenchCatalog& c = catalog_of(static_cast<std::size_t>(state.range(0)));
  forget_index(*c.db);
  (void)window_call(*c.db, filter_for("date_desc"), std::nullopt, std::nullopt, false);
  for (auto _ : state) benchmark::DoNotOptimize(ask(c));
  state.counters["index_MiB"] = index_mib(*c.db);
}

void BM_ReuseWithoutRefresh(benchmark::State& state) {
  reuse(state, [](BenchCatalog& c) {
    return window_call(*c.db, filter_for("date_desc"), std::nullopt, std::nullopt, false);
  });
}
void BM_ReuseAfterRefreshUnchanged(benchmark::State& state) {
  reuse(state, [](BenchCatalog& c) {
    return window_call(*c.db, filter_for("date_desc"), std::nullopt, std::nullopt, true);
  });
}
void BM_CutByAnchor(benchmark::State& state) {
  reuse(state, [](BenchCatalog& c) {
    return window_call(*c.db, filter_for("date_desc"), std::nullopt, c.anchor_id, false);
  });
}
void BM_CutByRatio(benchmark::State& state) {
  reuse(state, [](BenchCatalog& c) {
    return window_call(*c.db, filter_for("date_desc"), 0.73, std::nullopt, false);
  });
}
// A new date range: the order over the index is rebuilt, without SQL.
void BM_CutByDateRange(benchmark::State& state) {
  std::int64_t bound = 1'560'000'000;
  reuse(state, [&bound](BenchCatalog& c) {
    gallery::SearchFilter filter = filter_for("date_desc");
    filter.date_from = bound++;
    return window_call(*c.db, filter, std::nullopt, std::nullopt, false);
  });
}

// The resident part of the program's maps of the catalog file, in MiB: what the writer's memory map holds.
double writer_map_mib(const std::filesystem::path& db_file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = db_file.string();
  std::string line;
  bool catalog = false;
  double kib = 0;
  while (std::getline(smaps, line)) {
    const std::size_t space = line.find(' ');
    const std::string first = line.substr(0, space);
    if (first.find('-') != std::string::npos &&
        first.find_first_not_of("0123456789abcdef-") == std::string::npos) {
      catalog = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    } else if (catalog && line.starts_with("Rss:")) {
      kib += std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return kib / 1024.0;
}

// The folder lists' count as it read before: on the writer, counting a column that only the items' rows
// hold.
constexpr const char* kItemsPerDirectoryBeforeSql =
    "SELECT d.path, COUNT(i.id) FROM directories d JOIN items i ON d.id = i.directory_id GROUP BY d.id";

void on_writer(benchmark::State& state, const char* sql) {
  BenchCatalog& c = catalog_of(static_cast<std::size_t>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    auto writer = c.db->conn().lock();
    auto stmt = writer->prepare_cached(sql);
    rows = 0;
    for (;;) {
      Result<bool> more = stmt->step();
      if (!more || !*more) break;
      ++rows;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["writer_map_MiB"] = writer_map_mib(c.db->db_path());
}

void BM_ItemsPerDirectory(benchmark::State& state) {
  BenchCatalog& c = catalog_of(static_cast<std::size_t>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) rows = catalog::count_items_per_directory(*c.db, std::nullopt)->size();
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["writer_map_MiB"] = writer_map_mib(c.db->db_path());
}
void BM_ItemsPerDirectoryBefore(benchmark::State& state) {
  on_writer(state, kItemsPerDirectoryBeforeSql);
}

#define LORVANE_WINDOW_BENCH(name) \
  BENCHMARK(name)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(1.0)

LORVANE_WINDOW_BENCH(BM_Floor);
LORVANE_WINDOW_BENCH(BM_RebuildDateDesc);
LORVANE_WINDOW_BENCH(BM_RebuildNameAsc);
LORVANE_WINDOW_BENCH(BM_RebuildSizeDesc);
LORVANE_WINDOW_BENCH(BM_RebuildSearch);
LORVANE_WINDOW_BENCH(BM_Floor);  // again, so the floor brackets the rebuilds
LORVANE_WINDOW_BENCH(BM_ReuseWithoutRefresh);
LORVANE_WINDOW_BENCH(BM_ReuseAfterRefreshUnchanged);
LORVANE_WINDOW_BENCH(BM_CutByAnchor);
LORVANE_WINDOW_BENCH(BM_CutByRatio);
LORVANE_WINDOW_BENCH(BM_CutByDateRange);
// The writer's map only grows, so the read on the reader comes before the walk on the writer, each map
// figure then telling what its own read left there.
LORVANE_WINDOW_BENCH(BM_ItemsPerDirectory);
LORVANE_WINDOW_BENCH(BM_ItemsPerDirectoryBefore);

}  // namespace
}  // namespace lorvane

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      lorvane::bench_dir = argv[i] + 6;
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      lorvane::keep_catalogs = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
