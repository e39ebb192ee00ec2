// Archives at scale, one thread: opening and indexing archives of 100, 1,000 and 10,000 entries until
// their media list stands (every session dropped first, so each round reads the directory anew), and
// serving entries through the archive-asset handler, id to bytes, for a stored and a Deflate entry of
// 8 MiB (read afresh on every request, as pictures are) and for 1 MiB ranges of a video entry (kept in
// the entry cache after the first request). The archives are written by Python's zipfile before the
// timing. Prints figures; it asserts nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/archive_asset.h"
#include "archive/sessions.h"
#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "commands/app_state.h"
#include "common/path_keys.h"
#include "platform/asset_responses.h"
#include "support/scan_records.h"
#include "support/temp_dir.h"

namespace {

using namespace lorvane;

constexpr std::size_t kPayloadBytes = 8u << 20;

// Entries named as a scanned comic's pages, each a small PNG header; big.* hold the payload, whose bytes
// deflate to about half (a text of numbers, as little as real pictures compress).
constexpr const char* kWriter = R"py(
import random, struct, sys, zipfile
folder, payload = sys.argv[1], int(sys.argv[2])
page = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 1200, 1700) + b"\x08\x02\x00\x00\x00" + bytes(48)
for count in (100, 1000, 10000):
    with zipfile.ZipFile(f"{folder}/pages_{count}.zip", "w", zipfile.ZIP_STORED) as z:
        for n in range(count):
            z.writestr(f"chapter_{n // 100:03d}/page_{n:05d}.png", page)
rng = random.Random(7)
data = bytearray()
while len(data) < payload:
    data += b"%d " % rng.getrandbits(40)
data = bytes(data[:payload])
with zipfile.ZipFile(f"{folder}/payload.zip", "w") as z:
    z.writestr(zipfile.ZipInfo("big_stored.png"), data, zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("big_deflate.png"), data, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("clip.mp4"), data, zipfile.ZIP_DEFLATED)
)py";

struct Fixture {
  test::TempDir dir;
  commands::AppState state;
  std::string payload_id;

  Fixture() {
    const std::filesystem::path script = dir / "write_archives.py";
    std::ofstream(script) << kWriter;
    const std::string command =
        "python3 '" + script.string() + "' '" + dir.path().string() + "' " + std::to_string(kPayloadBytes);
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "archive bench: writing the archives failed\n");
      std::exit(1);
    }
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir / "data");
    if (!db) {
      std::fprintf(stderr, "archive bench: %s\n", db.error().c_str());
      std::exit(1);
    }
    state.db = *db;
    const std::filesystem::path payload = dir / "payload.zip";
    MediaItem item = test::scan_record_of_file(payload, std::filesystem::file_size(payload), 1700000000);
    (void)catalog::bulk_upsert_items(*state.db, {item});
    payload_id = item.id;
  }

  std::string archive(std::int64_t entries) const {
    return (dir / ("pages_" + std::to_string(entries) + ".zip")).string();
  }
};

Fixture& fixture() {
  static Fixture* made = new Fixture();
  return *made;
}

void BM_OpenAndIndex(benchmark::State& state) {
  const std::string path = fixture().archive(state.range(0));
  std::size_t media = 0;
  for (auto _ : state) {
    archive::invalidate_archive_cache(path);
    Result<std::shared_ptr<archive::ArchiveSession>> session = archive::archive_cache_get(path);
    Result<archive::ZipIndexView> view =
        session ? archive::session_view(**session) : make_error(session.error());
    if (!view) {
      state.SkipWithError(view.error().c_str());
      return;
    }
    media = (*view)->media->size();
    benchmark::DoNotOptimize(media);
  }
  state.counters["entries"] = static_cast<double>(media);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndIndex)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One request through the handler, its body read to the end as the server would; the bytes answered.
std::size_t serve(const std::string& query, const char* range = nullptr) {
  platform::AssetRequest request;
  request.scheme = "archive-asset";
  request.method = "GET";
  request.query = query;
  if (range != nullptr) request.headers.push_back({"Range", range});
  platform::AssetResponse response = archive::handle_archive_request(&fixture().state, request);
  if (response.status >= 300 || !response.body) return 0;
  static std::string buffer(512 * 1024, '\0');
  std::size_t total = 0;
  for (;;) {
    Result<std::size_t> read = response.body->read(buffer.data(), buffer.size());
    if (!read || *read == 0) break;
    total += *read;
  }
  return total;
}

void serve_entry(benchmark::State& state, const std::string& entry, const char* range) {
  const std::string query = "id=" + fixture().payload_id + "&entry=" + entry;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t served = serve(query, range);
    if (served == 0) {
      state.SkipWithError("the entry was not served");
      return;
    }
    bytes += served;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServeStoredEntry(benchmark::State& state) {
  serve_entry(state, "big_stored.png", nullptr);
}
BENCHMARK(BM_ServeStoredEntry)->Unit(benchmark::kMillisecond);

void BM_ServeDeflateEntry(benchmark::State& state) {
  serve_entry(state, "big_deflate.png", nullptr);
}
BENCHMARK(BM_ServeDeflateEntry)->Unit(benchmark::kMillisecond);

void BM_ServeCachedVideoRange(benchmark::State& state) {
  serve_entry(state, "clip.mp4", "bytes=1048576-2097151");
}
BENCHMARK(BM_ServeCachedVideoRange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
