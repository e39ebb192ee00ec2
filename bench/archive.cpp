// Archives at scale, one thread: opening and indexing archives of 100, 1,000 and 10,000 entries until
// their media list stands (every session dropped first, so each round reads the directory anew), and
// serving entries through the archive-asset handler, id to bytes, for a stored and a Deflate entry of
// 8 MiB (read afresh on every request, as pictures are) and for 1 MiB ranges of a video entry (kept in
// the entry cache after the first request). The archives are written by Python's zipfile before the
// timing. Hostile archives, each opened and analysed in a child process of its own so that its peak RSS is
// its own: 2,000 records over one local header of 1 GiB of deflated zeros, 500,000 small pictures, and
// 1,000,001 records (refused); each reports the time to open or refuse, the peak RSS and the analysis
// results per second (stored results, entry by entry, for at most a few seconds). Three openings of an
// archive of 1,000,000 small pictures through the program, with the answer, the peak and the session kept
// after each close apart. Prints figures; it asserts nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "archive/archive_asset.h"
#include "archive/entry_analysis.h"
#include "archive/identity_store.h"
#include "archive/sessions.h"
#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "commands/app_state.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "platform/asset_responses.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"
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
// Against the fixture's state unless another is given.
std::size_t serve(const std::string& query, const char* range = nullptr,
                  const commands::AppState* app = nullptr) {
  platform::AssetRequest request;
  request.scheme = "archive-asset";
  request.method = "GET";
  request.query = query;
  if (range != nullptr) request.headers.push_back({"Range", range});
  platform::AssetResponse response =
      archive::handle_archive_request(app != nullptr ? app : &fixture().state, request);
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

// The raw archive of the case, written once per run; empty when writing it failed.
std::filesystem::path hostile_archive(const HostileCase& hostile) {
  const std::filesystem::path archive = fixture().dir / (std::string(hostile.name) + ".zip");
  if (!std::filesystem::exists(archive)) {
    const std::filesystem::path script = fixture().dir / "write_hostile.py";
    std::ofstream(script) << kHostileWriter;
    const std::string command = "python3 '" + script.string() + "' '" + archive.string() + "' " +
                                std::to_string(hostile.records) + (hostile.shared ? " 1" : " 0");
    if (std::system(command.c_str()) != 0) return {};
  }
  return archive;
}

void BM_HostileArchive(benchmark::State& state) {
  const HostileCase& hostile = kHostileCases[state.range(0)];
  const std::filesystem::path archive = hostile_archive(hostile);
  if (archive.empty()) {
    state.SkipWithError("writing the archive failed");
    return;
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

// ---- One copy of an entry. A deflated video of 1 GiB - 1 (an MP4 head, then a text of numbers that
// deflates to about half) is played, Range bytes=0-0, right after its archive is opened through the
// program (whose worker then analyses it) and at later moments; four entries of 1,000,000,000 bytes are
// asked at once. Each case runs in a child process of its own, so that its peak RSS is its own; the
// entry memory budget, which cached blobs count in, is 1024 MiB.

constexpr std::uint64_t kMovieBytes = (1ull << 30) - 1;
constexpr std::uint64_t kLargeEntryBytes = 1'000'000'000;

// Writes `path` with records `names` over one local header of `size` bytes Deflated at level 1: the head
// given as a file, then a 16 MiB text of numbers over and over.
constexpr const char* kLargeEntryWriter = R"py(
import random, struct, sys, zlib
path, head_path, size, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), [n.encode() for n in sys.argv[4:]]
rng = random.Random(7)
block = bytearray()
while len(block) < 16 << 20:
    block += b"%d " % rng.getrandbits(40)
block = bytes(block[:16 << 20])
head = open(head_path, "rb").read() if head_path != "-" else b""
def local_header(crc, csize):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x5021, crc, csize, size, len(names[0]), 0) + names[0]
packer, crc, csize = zlib.compressobj(1, zlib.DEFLATED, -15), 0, 0
with open(path, "wb") as out:
    out.write(local_header(0, 0))
    left, piece = size, head
    while left > 0:
        piece = piece[:left]
        crc = zlib.crc32(piece, crc)
        packed = packer.compress(piece)
        out.write(packed)
        csize += len(packed)
        left -= len(piece)
        piece = block
    packed = packer.flush()
    out.write(packed)
    csize += len(packed)
    start = out.tell()
    directory = b"".join(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x5021, crc, csize, size,
                                     len(n), 0, 0, 0, 0, 0, 0) + n for n in names)
    out.write(directory)
    out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(directory), start, 0))
    out.seek(0)
    out.write(local_header(crc, csize))
)py";

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ms_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// The archive at `path`, written once per run: `head_path` "-" for none.
bool write_large_entries(const std::filesystem::path& path, const std::string& head_path, std::uint64_t size,
                         const std::vector<std::string>& names) {
  if (std::filesystem::exists(path)) return true;
  std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path script = fixture().dir / "write_large_entries.py";
  std::ofstream(script) << kLargeEntryWriter;
  std::string command =
      "python3 '" + script.string() + "' '" + path.string() + "' '" + head_path + "' " + std::to_string(size);
  for (const std::string& name : names) command += " '" + name + "'";
  return std::system(command.c_str()) == 0;
}

// Run in the child: the program opens the movie's archive, its worker analysing the entry; after
// `delay_ms` (or, for -1, once the analysis is stored) the movie's first byte is asked. Prints "answer_ms
// peak_kib kept_kib base_kib analysed_first", kept being the RSS once the analysis is done too.
int run_movie_case(const std::string& path, const std::string& data_dir, long delay_ms) {
  app::ProgramOptions options;
  options.data_dir = data_dir;
  app::Program& program = app::Program::start(std::move(options));
  program.start_background();
  commands::AppState& app = program.state();
  MediaItem item = test::scan_record_of_file(path, std::filesystem::file_size(path), 1700000000);
  (void)catalog::bulk_upsert_items(*app.db, {item});
  const auto analysed = [&] {
    return app.db->conn()
               .lock_or_exit()
               ->query_value<std::int64_t>(
                   "SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NOT NULL")
               .value_or(0) > 0;
  };
  const long base = resident_kib();
  commands::Reply opened =
      test::call_command(program.dispatcher(), "open_archive_by_id", "{\"archiveId\":\"" + item.id + "\"}",
                         std::chrono::seconds(60));
  if (opened.is_error()) {
    std::printf("0 0 0 0 0 %s\n", opened.body().c_str());
    std::_Exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  if (delay_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  } else {
    while (!analysed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool analysed_first = analysed();
  const auto asking = std::chrono::steady_clock::now();
  const std::size_t answered = serve("id=" + item.id + "&entry=movie.mp4", "bytes=0-0", &app);
  const double answer_ms = ms_since(asking);
  while (!analysed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("%f %ld %ld %ld %d %s\n", answer_ms, peak_kib(), resident_kib(), base, analysed_first ? 1 : 0,
              answered == 1 ? "" : "the first byte was not answered");
  std::fflush(stdout);
  // The program's threads run on: the process ends without its static destructors, as the program does.
  std::_Exit(0);
}

// Run in the child: four threads ask the first byte of a.mp4 to d.mp4 at once. Prints "all_ms peak_kib
// base_kib answered".
int run_four_case(const std::string& path) {
  (void)archive::archive_cache_get(path);  // open, so that the path is served
  commands::AppState none;
  const long base = resident_kib();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
    askers.emplace_back([&, name] {
      const std::string query = "path=" + path + "&entry=" + name;  // a temporary path: no + & = or %
      if (serve(query, "bytes=0-0", &none) == 1) ++answered;
    });
  }
  for (std::thread& asker : askers) asker.join();
  std::printf("%f %ld %ld %d\n", ms_since(start), peak_kib(), base, answered.load());
  std::fflush(stdout);
  std::_Exit(0);
}

// ---- Opening a million records through the program, three times, each opening closed before the next.
// The worker is not started, so the target is left as the opening set it and nothing is analysed between
// the rounds. Apart for each round: the answer's bytes; the peak resident size above the resident size
// before the first opening; the resident size above it once the answer is dropped and the archive closed,
// which is the session the program keeps (its index, snapshots and learnt sizes), the archive's pages read
// through its memory map and whatever the allocator keeps, with the heap in use apart; and what the peak
// holds beyond those two.

constexpr HostileCase kMillionPictures = {"million_pictures", 1000000, false};
constexpr int kOpeningRounds = 3;

// Starts a new peak resident size (VmHWM) from the resident size now.
void reset_peak_resident() {
  if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

long peak_resident_kib() {
  long kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
  }
  return kib;
}

// Run in the child: prints "base_kib", then per round "open_ms answer_bytes peak_kib kept_kib
// heap_in_use_kib" (the last two after the close), or the opening's error.
int run_openings_case(const std::string& path, const std::string& data_dir) {
  app::ProgramOptions options;
  options.data_dir = data_dir;
  app::Program& program = app::Program::start(std::move(options));
  std::string args = "{\"archivePath\":";
  json::append_string(args, path);
  args += "}";
  const long base = resident_kib();
  std::printf("%ld\n", base);
  for (int round = 0; round < kOpeningRounds; ++round) {
    reset_peak_resident();
    const auto start = std::chrono::steady_clock::now();
    commands::Reply opened =
        test::call_command(program.dispatcher(), "open_archive_session", args, std::chrono::seconds(300));
    const double open_ms = ms_since(start);
    if (opened.is_error()) {
      std::printf("error %s\n", opened.body().c_str());
      break;
    }
    const std::size_t answer = opened.body().size();
    opened = commands::Reply::null();
    (void)test::call_command(program.dispatcher(), "close_archive_session", args);
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%f %zu %ld %ld %zu\n", open_ms, answer, peak_resident_kib(), resident_kib(),
                (heap.uordblks + heap.hblkhd) / 1024);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

FILE* start_child(const std::string& arguments) {
  return popen(("'" + self_path + "' " + arguments).c_str(), "r");
}

void BM_MoviePlayedAfterOpening(benchmark::State& state) {
  const std::filesystem::path folder = fixture().dir / "movie";
  const std::filesystem::path head_file = fixture().dir / "movie_head.mp4";
  std::string head = fixtures::box("ftyp", std::string("isom\0\0\0\0isom", 12)) +
                     fixtures::moov(fixtures::trak(fixtures::tkhd(0, 1920, 1080)));
  fixtures::put_be32(head, static_cast<std::uint32_t>(kMovieBytes - head.size()));
  head += "mdat";
  std::ofstream(head_file, std::ios::binary) << head;
  const std::filesystem::path archive = folder / "movie.zip";
  if (!write_large_entries(archive, head_file.string(), kMovieBytes, {"movie.mp4"})) {
    state.SkipWithError("writing the archive failed");
    return;
  }
  const std::filesystem::path data_dir = fixture().dir / "movie_data";
  for (auto _ : state) {
    std::filesystem::remove_all(data_dir);
    FILE* child = start_child("--movie-case '" + archive.string() + "' '" + data_dir.string() + "' " +
                              std::to_string(state.range(0)));
    double answer_ms = 0;
    long peak = 0, kept = 0, base = 0;
    int analysed_first = 0;
    char error[512] = "";
    const int read = child == nullptr ? 0
                                      : std::fscanf(child, "%lf %ld %ld %ld %d %511[^\n]", &answer_ms, &peak,
                                                    &kept, &base, &analysed_first, error);
    if (child == nullptr || pclose(child) != 0 || read < 5) {
      state.SkipWithError("the case's child process failed");
      return;
    }
    state.SetIterationTime(answer_ms / 1000);
    state.counters["answer_ms"] = answer_ms;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["kept_rss_MiB"] = static_cast<double>(kept) / 1024;
    state.counters["base_rss_MiB"] = static_cast<double>(base) / 1024;
    state.counters["analysed_first"] = analysed_first;
    const std::string when =
        state.range(0) < 0 ? "once analysed" : std::to_string(state.range(0)) + " ms after opening";
    state.SetLabel(read == 6 ? when + ": " + error : when);
  }
}
BENCHMARK(BM_MoviePlayedAfterOpening)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(-1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FourLargeEntriesAtOnce(benchmark::State& state) {
  const std::filesystem::path archive = fixture().dir / "four.zip";
  if (!write_large_entries(archive, "-", kLargeEntryBytes, {"a.mp4", "b.mp4", "c.mp4", "d.mp4"})) {
    state.SkipWithError("writing the archive failed");
    return;
  }
  for (auto _ : state) {
    FILE* child = start_child("--four-case '" + archive.string() + "'");
    double all_ms = 0;
    long peak = 0, base = 0;
    int answered = 0;
    const int read =
        child == nullptr ? 0 : std::fscanf(child, "%lf %ld %ld %d", &all_ms, &peak, &base, &answered);
    if (child == nullptr || pclose(child) != 0 || read != 4 || answered != 4) {
      state.SkipWithError("the case's child process failed");
      return;
    }
    state.SetIterationTime(all_ms / 1000);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["base_rss_MiB"] = static_cast<double>(base) / 1024;
    state.counters["budget_MiB"] = static_cast<double>(archive::kMaxEntryBytes >> 20);
  }
}
BENCHMARK(BM_FourLargeEntriesAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MillionRecordOpenings(benchmark::State& state) {
  const std::filesystem::path archive = hostile_archive(kMillionPictures);
  if (archive.empty()) {
    state.SkipWithError("writing the archive failed");
    return;
  }
  const std::filesystem::path data_dir = fixture().dir / "million_data";
  for (auto _ : state) {
    std::filesystem::remove_all(data_dir);
    FILE* child = start_child("--openings-case '" + archive.string() + "' '" + data_dir.string() + "'");
    long base = 0;
    if (child == nullptr || std::fscanf(child, "%ld", &base) != 1) {
      if (child != nullptr) pclose(child);
      state.SkipWithError("the case's child process failed");
      return;
    }
    double total_ms = 0;
    const auto mib = [](double kib) { return kib / 1024; };
    for (int round = 1; round <= kOpeningRounds; ++round) {
      double open_ms = 0;
      std::size_t answer = 0;
      long peak = 0, kept = 0;
      std::size_t in_use = 0;
      if (std::fscanf(child, "%lf %zu %ld %ld %zu", &open_ms, &answer, &peak, &kept, &in_use) != 5) {
        pclose(child);
        state.SkipWithError("an opening failed");
        return;
      }
      total_ms += open_ms;
      const std::string n = std::to_string(round);
      const double answer_kib = static_cast<double>(answer) / 1024;
      state.counters["open" + n + "_ms"] = open_ms;
      state.counters["answer" + n + "_MiB"] = mib(answer_kib);
      state.counters["peak" + n + "_MiB"] = mib(static_cast<double>(peak - base));
      state.counters["kept" + n + "_MiB"] = mib(static_cast<double>(kept - base));
      state.counters["kept_heap" + n + "_MiB"] = mib(static_cast<double>(in_use));
      state.counters["beyond" + n + "_MiB"] = mib(static_cast<double>(peak - kept) - answer_kib);
    }
    state.counters["base_MiB"] = mib(static_cast<double>(base));
    pclose(child);
    state.SetIterationTime(total_ms / 1000 / kOpeningRounds);
  }
}
BENCHMARK(BM_MillionRecordOpenings)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--hostile-case") return run_hostile_case(argv[2], argv[3]);
  if (argc == 5 && std::string_view(argv[1]) == "--movie-case")
    return run_movie_case(argv[2], argv[3], std::atol(argv[4]));
  if (argc == 3 && std::string_view(argv[1]) == "--four-case") return run_four_case(argv[2]);
  if (argc == 4 && std::string_view(argv[1]) == "--openings-case") return run_openings_case(argv[2], argv[3]);
  self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
