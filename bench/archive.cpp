// Archives at scale, one thread: opening and indexing archives of 100, 1,000 and 10,000 entries until
// their media list stands (every session dropped first, so each round reads the directory anew), and
// serving entries through the archive-asset handler, id to bytes, for a stored and a Deflate entry of
// 8 MiB (read afresh on every request, as pictures are) and for 1 MiB ranges of a video entry (kept in
// the entry cache after the first request). The archives are written by Python's zipfile before the
// timing. Hostile archives, each opened and analysed in a child process of its own so that its peak RSS is
// its own: 2,000 records over one local header of 1 GiB of deflated zeros, 500,000 small pictures, and
// 1,000,001 records (refused); each reports the time to open or refuse, the peak RSS and the analysis
// results per second (stored results, entry by entry, for at most a few seconds). Prints figures; it
// asserts nothing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_asset.h"
#include "archive/entry_analysis.h"
#include "archive/identity_store.h"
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

// Raw archives: `shared` writes its records over the first local header, 1 GiB of deflated zeros named
// z0000.txt...; otherwise each record has a small picture of its own.
constexpr const char* kHostileWriter = R"py(
import struct, sys, zlib
path, count, shared = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
page = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 1200, 1700) + b"\x08\x02\x00\x00\x00" + bytes(48)
with open(path, "wb") as out:
    if shared:
        packer, crc, size, chunk = zlib.compressobj(9, zlib.DEFLATED, -15), 0, 1 << 30, bytes(16 << 20)
        data = bytearray()
        for _ in range(size // len(chunk)):
            data += packer.compress(chunk)
            crc = zlib.crc32(chunk, crc)
        data += packer.flush()
        records = [(b"z%04d.txt" % n, 8, crc, len(data), size, 0) for n in range(count)]
        name = records[0][0]
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x5021, crc, len(data), size, len(name), 0) + name)
        out.write(data)
    else:
        crc, records, at, local = zlib.crc32(page), [], 0, bytearray()
        for n in range(count):
            name = b"c%03d/p%07d.png" % (n // 10000, n)
            records.append((name, 0, crc, len(page), len(page), at))
            header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x5021, crc, len(page), len(page), len(name), 0)
            local += header + name + page
            at += len(header) + len(name) + len(page)
        out.write(local)
    start = out.tell()
    directory = bytearray()
    for name, method, crc, csize, usize, offset in records:
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x5021, crc, csize, usize, len(name), 0, 0, 0, 0, 0, offset) + name
    out.write(directory)
    end = out.tell()
    out.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(records), len(records), len(directory), start))
    out.write(struct.pack("<IIQI", 0x07064B50, 0, end, 1))
    out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
)py";

constexpr double kAnalysisSeconds = 5;

struct HostileCase {
  const char* name;
  std::int64_t records;
  bool shared;
};
constexpr HostileCase kHostileCases[] = {
    {"shared_1GiB_header", 2000, true},
    {"small_pictures", 500000, false},
    {"over_a_million", 1000001, false},
};

// Run in the child: opens the archive, then analyses its entries one by one as the analysis does, and
// prints "open_ms rss_kib results seconds" and the opening's error, if any.
int run_hostile_case(const std::string& path, const std::string& data_dir) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  const Clock::time_point opening = Clock::now();
  Result<std::shared_ptr<archive::ArchiveSession>> session = archive::archive_cache_get(path);
  Result<archive::ZipIndexView> view =
      session ? archive::session_view(**session) : make_error(session.error());
  const double open_ms = seconds_since(opening) * 1000;
  std::size_t results = 0;
  double analysing = 0;
  if (view) {
    std::vector<std::string> names;
    names.reserve((*view)->entries.size());
    for (const auto& [position, entry] : (*view)->entries) names.push_back(entry.name);
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(data_dir);
    Result<archive::ArchiveIdentity> identity =
        db ? archive::register_archive(**db, path) : make_error(db.error());
    if (!identity) {
      std::printf("%f 0 0 0 %s\n", open_ms, identity.error().c_str());
      return 0;
    }
    const Clock::time_point start = Clock::now();
    for (const std::string& name : names) {
      if (!archive::analyze_archive_entry(**db, path, name, *identity)) break;
      ++results;
      if (seconds_since(start) > kAnalysisSeconds) break;
    }
    analysing = seconds_since(start);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%f %ld %zu %f %s\n", open_ms, usage.ru_maxrss, results, analysing,
              view ? "" : view.error().c_str());
  return 0;
}

std::string self_path;

void BM_HostileArchive(benchmark::State& state) {
  const HostileCase& hostile = kHostileCases[state.range(0)];
  const std::filesystem::path archive = fixture().dir / (std::string(hostile.name) + ".zip");
  if (!std::filesystem::exists(archive)) {
    const std::filesystem::path script = fixture().dir / "write_hostile.py";
    std::ofstream(script) << kHostileWriter;
    const std::string command = "python3 '" + script.string() + "' '" + archive.string() + "' " +
                                std::to_string(hostile.records) + (hostile.shared ? " 1" : " 0");
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("writing the archive failed");
      return;
    }
  }
  const std::filesystem::path data_dir = fixture().dir / (std::string(hostile.name) + "_data");
  for (auto _ : state) {
    std::filesystem::remove_all(data_dir);
    const std::string command =
        "'" + self_path + "' --hostile-case '" + archive.string() + "' '" + data_dir.string() + "'";
    FILE* child = popen(command.c_str(), "r");
    double open_ms = 0, seconds = 0;
    long rss_kib = 0;
    std::size_t results = 0;
    char error[512] = "";
    const int read = child == nullptr ? 0
                                      : std::fscanf(child, "%lf %ld %zu %lf %511[^\n]", &open_ms, &rss_kib,
                                                    &results, &seconds, error);
    if (child == nullptr || pclose(child) != 0 || read < 4) {
      state.SkipWithError("the case's child process failed");
      return;
    }
    state.SetIterationTime(open_ms / 1000);
    state.counters["open_ms"] = open_ms;
    state.counters["peak_rss_MiB"] = static_cast<double>(rss_kib) / 1024;
    state.counters["results_per_s"] = seconds > 0 ? static_cast<double>(results) / seconds : 0;
    state.counters["results"] = static_cast<double>(results);
    state.SetLabel(read == 5 ? std::string(hostile.name) + ": " + error : hostile.name);
  }
}
BENCHMARK(BM_HostileArchive)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--hostile-case") return run_hostile_case(argv[2], argv[3]);
  self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
