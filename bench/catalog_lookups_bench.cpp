// Speed of the catalog's id lookups on a catalog of 100,000 items: the media scheme's single-path lookup
// (cached statement) and the 500-id path chunks of the item commands.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/lookups.h"
#include "common/path_keys.h"
#include "support/temp_dir.h"

namespace {

using namespace lorvane;

constexpr int kItems = 100000;

struct BenchCatalog {
  test::TempDir dir;
  std::shared_ptr<catalog::Database> db;
  std::vector<std::string> ids;

  BenchCatalog() {
    db = std::move(catalog::init_database(dir.path())).value();
    // The guard is taken once for the whole fill, so every insert below runs on the same locked
    // connection.
    auto conn = db->conn().lock();
    // One transaction spans all the inserts; without it SQLite would commit each row on its own
    // and the fill would take far longer.
    auto tx = catalog::Transaction::begin(*conn);
    (void)conn->execute_batch("INSERT INTO directories (id, path) VALUES (1, '/photos')");
    auto insert = conn->prepare_cached(
        "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
        "modified_at) VALUES (?1, 1, ?2, 'png', 'image', 1, ?3, ?3)");
    for (int n = 0; n < kItems; ++n) {
      std::string name = "image-" + std::to_string(n) + ".png";
      ids.push_back(item_id_for_path("/photos/" + name));
      (void)insert->execute(ids.back(), name, n);
    }
    (void)tx->commit();
    // Given back by hand before the constructor ends, so the checkpoint runs with the connection
    // unlocked.
    conn.unlock();
    (void)catalog::checkpoint_wal(*db);  // as a scan leaves it
  }
};

// The catalog is built on the first call and shared by both benchmarks, which call this ahead of
// their timed loops.
BenchCatalog& bench_catalog() {
  static BenchCatalog catalog;
  return catalog;
}

void BM_LookupItemPath(benchmark::State& state) {
  BenchCatalog& c = bench_catalog();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(catalog::lookup_item_path(*c.db, c.ids[next]));
    // 7919 shares no factor with 100,000, so the walk jumps about (0, 7919, 15838, ...) and meets
    // every id once before it repeats.
    next = (next + 7919) % c.ids.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupItemPath);

void BM_ItemPathsForIds(benchmark::State& state) {
  BenchCatalog& c = bench_catalog();
  std::vector<std::string> batch;
  // The same stride keeps the ids of a batch distinct; the largest product, 4999 * 7919, still
  // fits an int.
  for (int n = 0; n < state.range(0); ++n) batch.push_back(c.ids[(n * 7919) % c.ids.size()]);
  for (auto _ : state) benchmark::DoNotOptimize(catalog::item_paths_for_ids(*c.db, batch));
  // Counts ids, not calls: a pass with the argument 500 adds 500 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ItemPathsForIds)->Arg(500)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
