// Opening archives through the assembled program with its worker running: a scanned folder of ZIPs of
// generated pictures opens as entry lists in natural order, the worker analyses the pending entries as its
// focus target and stores them, and their metadata is then answered from the store. Then the rules of the
// close commands on a worker's target.
#include "analysis/archive_opening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_progress.h"
#include "analysis/support/analysis_fixture.h"
#include "analysis/support/heap_count.h"
#include "app/program.h"
#include "archive/entry_analysis.h"
#include "archive/entry_listing.h"
#include "archive/record_upkeep.h"
#include "archive/sessions.h"
#include "archive/snapshots.h"
#include "catalog/database.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/heap.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "support/call_command.h"
#include "support/failure_records.h"
#include "support/media_fixtures.h"
#include "support/program_stop.h"
#include "support/temp_dir.h"

namespace lorvane::analysis {
namespace {

namespace fs = std::filesystem;

struct Page {
  std::string name;
  std::string prompt;
  std::string seed;
};

// A ComfyUI picture: the API prompt graph with its own prompt text and seed.
std::string comfyui_page(const Page& page) {
  std::string prompt = fixtures::api_prompt_json(page.prompt);
  const std::string fixed_seed = "156680208700286";
  prompt.replace(prompt.find(fixed_seed), fixed_seed.size(), page.seed);
  return fixtures::PngBuilder().ihdr(512, 768).text("prompt", prompt).idat(64).iend().bytes();
}

// Zips the pages with Python's zipfile (Deflate), as another program would have written the archive, each
// stored under `folder` and its name.
void python_zip(const fs::path& zip, const fs::path& pages_dir, const std::vector<Page>& pages,
                const std::string& folder = "book/") {
  const fs::path script = pages_dir / "make.py";
  std::ofstream out(script);
  out << "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    for name in sys.argv[4:]:\n"
         "        z.write(sys.argv[2] + '/' + name, sys.argv[3] + name)\n";
  out.close();
  std::string command = "python3 '" + script.string() + "' '" + zip.string() + "' '" + pages_dir.string() +
                        "' '" + folder + "'";
  for (const Page& page : pages) {
    test::write_file(pages_dir / page.name, comfyui_page(page));
    command += " '" + page.name + "'";
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string args(std::string_view key, std::string_view value) {
  std::string out = "{\"" + std::string(key) + "\":";
  json::append_string(out, value);
  return out + "}";
}

std::string text_of(const json::Value* value) {
  if (value == nullptr) return "<absent>";
  if (value->is_null()) return "null";
  if (auto text = value->as_string()) return std::string(*text);
  return json::write(*value);
}

// The commands over a catalog in `data` and a worker that never starts, so that a target stays as an
// opening set it.
struct IdleProgram {
  explicit IdleProgram(const fs::path& data) {
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(data);
    EXPECT_TRUE(db.ok()) << db.error();
    if (db.ok()) state.db = *db;
    state.worker = std::make_shared<MetadataWorker>();
  }
  commands::AppState state;
  const commands::CommandTable table = app::build_command_table();
  const commands::Dispatcher dispatcher{table, state};
};

// The heap releases the commands ask for, held back instead of run on the blocking pool: a test sees each
// one asked for once the command has answered, and runs them itself.
class HeldReleases {
 public:
  HeldReleases() {
    set_heap_release_runner([this](Task task) {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(task));
    });
  }
  ~HeldReleases() { set_heap_release_runner(nullptr); }
  HeldReleases(const HeldReleases&) = delete;
  HeldReleases& operator=(const HeldReleases&) = delete;

  // Runs the releases asked for so far; answers how many there were.
  std::size_t run() {
    std::vector<Task> asked;
    {
      std::lock_guard lock(mutex_);
      asked.swap(held_);
    }
    for (Task& release : asked) release();
    return asked.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Task> held_;
};

TEST(ArchiveOpening, ScannedZipsOpenInNaturalOrderAndTheWorkerStoresEachEntrysMetadata) {
  test::TempDir scratch;
  const fs::path library = scratch / "library";
  fs::create_directories(library);
  fs::create_directories(scratch / "pages");
  const std::vector<Page> pages = {{"page10.png", "a tower at dusk", "1010"},
                                   {"page2.png", "a fox in snow", "22"},
                                   {"page1.png", "a lighthouse", "1"}};
  python_zip(library / "comic.zip", scratch / "pages", pages);
  python_zip(library / "other.zip", scratch / "pages", {{"cover.png", "a cover", "5"}});
  const std::string comic = (library / "comic.zip").string();

  app::ProgramOptions options;
  options.data_dir = scratch / "data";
  app::Program& program = app::Program::start(std::move(options));
  // The program outlives the test, so the recorder it emits into does too.
  static test::EventRecorder& events = *new test::EventRecorder;
  program.attach_events(&events);
  program.start_background();
  const test::StopsAtTheEnd stops{program};
  const commands::Dispatcher& dispatcher = program.dispatcher();
  ASSERT_EQ(test::call_command(dispatcher, "start_background_workers", "{}").body(), "null");
  ASSERT_EQ(test::call_command(dispatcher, "scan_folder", args("folderPath", library.string())).body(), "2");

  commands::Reply opened =
      test::call_command(dispatcher, "open_archive_by_id", args("archiveId", item_id_for_path(comic)));
  ASSERT_FALSE(opened.is_error()) << opened.body();
  Result<json::Value> answer = json::parse(opened.body());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(text_of(answer->find("path")), comic);
  const json::Array* items = answer->find("items")->as_array();
  ASSERT_NE(items, nullptr);
  std::vector<std::string> listed;
  std::vector<std::string> ids;
  for (const json::Value& item : *items) {
    listed.push_back(text_of(item.find("archive_entry")) + " " + text_of(item.find("has_metadata")));
    ids.push_back(text_of(item.find("id")));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"book/page1.png 1", "book/page2.png 1", "book/page10.png 1"}));
  EXPECT_EQ(ids.front(), archive_entry_id(comic, "book/page1.png"));

  // The worker takes the pending entries as its focus target and announces each one analysed.
  auto synced = [&](const std::vector<test::RecordedEvent>& so_far) {
    std::set<std::string> analysed;
    for (const test::RecordedEvent& event : so_far) {
      if (event.name != kMetadataSyncEvent) continue;
      for (const json::Value& item : *event.payload.as_array())
        if (text_of(item.find("has_metadata")) == "3") analysed.insert(text_of(item.find("id")));
    }
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return analysed.contains(id); });
  };
  ASSERT_TRUE(events.wait_until(synced)) << "the worker did not analyse the entries";
  EXPECT_EQ(program.state()
                .db->conn()
                .lock_or_exit()
                ->query_value<std::int64_t>(
                    "SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NOT NULL AND has_ai=1")
                .value_or(-1),
            3);

  // get_archive_metadata_by_id of one entry, as JSON.
  auto entry_metadata = [&](const std::string& archive, const std::string& entry) -> json::Value {
    std::string request = "{\"archiveId\":";
    json::append_string(request, item_id_for_path(archive));
    request += ",\"entryName\":";
    json::append_string(request, entry);
    request += "}";
    commands::Reply metadata = test::call_command(dispatcher, "get_archive_metadata_by_id", request);
    EXPECT_FALSE(metadata.is_error()) << entry << ": " << metadata.body();
    Result<json::Value> record = json::parse(metadata.body());
    EXPECT_TRUE(record.ok()) << metadata.body();
    return record.ok() ? *record : json::Value();
  };

  // With the sessions gone, the metadata comes from the store: no entry is parsed again.
  archive::invalidate_archive_cache(std::nullopt);
  const std::uint64_t parses = archive::zip_job_counts().admitted;
  const std::string comic_id = item_id_for_path(comic);
  for (const Page& page : pages) {
    const json::Value record = entry_metadata(comic, "book/" + page.name);
    EXPECT_EQ(text_of(record.find("tool_type")), "comfyui");
    EXPECT_EQ(text_of(record.find("positive_prompt")), page.prompt);
    EXPECT_EQ(text_of(record.find("seed")), page.seed);
    EXPECT_EQ(text_of(record.find("model_name")), "v1-5-pruned-emaonly.safetensors");
  }
  EXPECT_EQ(archive::zip_job_counts().admitted, parses);

  // An archive never opened: the first request parses and stores its entry, the second reads the store.
  const std::string other = (library / "other.zip").string();
  EXPECT_EQ(text_of(entry_metadata(other, "book/cover.png").find("positive_prompt")), "a cover");
  EXPECT_EQ(archive::zip_job_counts().admitted, parses + 1);
  archive::invalidate_archive_cache(std::nullopt);
  EXPECT_EQ(text_of(entry_metadata(other, "book/cover.png").find("seed")), "5");
  EXPECT_EQ(archive::zip_job_counts().admitted, parses + 1);

  // Reopened, every entry lists as analysed and the worker's target is left as it was.
  auto target_state = [&] {
    auto target = program.state().worker->scan_target().lock();
    if (!target->has_value()) return std::string("none");
    return (*target)->folder_path + " " + std::to_string((*target)->items.size()) + "/" +
           std::to_string((*target)->total);
  };
  commands::Reply again = test::call_command(dispatcher, "open_archive_by_id", args("archiveId", comic_id));
  ASSERT_FALSE(again.is_error()) << again.body();
  Result<json::Value> reopened = json::parse(again.body());
  ASSERT_TRUE(reopened.ok());
  for (const json::Value& item : *reopened->find("items")->as_array()) {
    EXPECT_EQ(text_of(item.find("has_metadata")), "3") << text_of(item.find("archive_entry"));
    EXPECT_NE(text_of(item.find("metadata")), "null");
  }
  // The worker drops an emptied target at its next step, whenever that comes; what matters is that no
  // entry was handed over again, and none was parsed again.
  const std::string target_after = target_state();
  EXPECT_TRUE(target_after == "none" || target_after == comic + " 0/3") << target_after;
  EXPECT_EQ(archive::zip_job_counts().admitted, parses + 1);

  // Refusals come before any archive work.
  EXPECT_EQ(test::call_command(dispatcher, "open_archive_by_id", args("archiveId", "nobody")).body(),
            "Item is no longer registered: nobody");
  test::write_file(library / "comic.cbz", "PK");
  EXPECT_EQ(test::call_command(dispatcher, "open_archive_session",
                               args("archivePath", (library / "comic.cbz").string()))
                .body(),
            "Unsupported archive format");
  EXPECT_EQ(test::call_command(dispatcher, "open_archive_session",
                               args("archivePath", (library / "no.zip").string()))
                .body(),
            "Archive file does not exist");
}

// Stored pictures named as a scanned comic's pages, each a PNG header of 1200 x 1700, written by Python's
// zipfile.
void write_pages_zip(const fs::path& zip, int pages) {
  const fs::path script = zip.parent_path() / "pages.py";
  std::ofstream(script)
      << "import struct, sys, zipfile\n"
         "page = b'\\x89PNG\\r\\n\\x1a\\n' + struct.pack('>I', 13) + b'IHDR' + struct.pack('>II', 1200, 1700)"
         " + b'\\x08\\x02\\x00\\x00\\x00' + bytes(48)\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
         "    for n in range(int(sys.argv[2])):\n"
         "        z.writestr(f'c{n // 1000:03d}/p{n:07d}.png', page)\n";
  const std::string command =
      "python3 '" + script.string() + "' '" + zip.string() + "' " + std::to_string(pages);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The answer of a large archive runs to hundreds of megabytes, and the opening must not hold its entries
// a second and a third time beside it. Counted in bytes of the heap: at its most, the opening holds little
// more than what it leaves held (the session, the worker's target, the answer). The answer is still the
// JSON of the entries' items. Neither the openings nor the closes free enough to ask for the heap to be
// handed back (the answer is a few megabytes).
TEST(ArchiveOpening, AnOpeningHoldsItsEntriesOnceBesideItsAnswer) {
  test::TempDir scratch;
  const fs::path folder = scratch / std::string(150, 'f');
  fs::create_directories(folder);
  const std::string archive = (folder / "pages.zip").string();
  constexpr int kPages = 5000;
  write_pages_zip(archive, kPages);

  IdleProgram program(scratch / "data");
  ASSERT_TRUE(program.state.db);
  commands::AppState& state = program.state;
  const commands::Dispatcher& dispatcher = program.dispatcher;

  HeldReleases releases;
  const std::int64_t before = test::heap_bytes_held();
  test::reset_heap_peak();
  // The opening of 5,000 entries in the sanitizer build runs past the default patience on a loaded machine.
  constexpr std::chrono::seconds kLargeOpening{180};
  commands::Reply answer =
      test::call_command(dispatcher, "open_archive_session", args("archivePath", archive), kLargeOpening);
  const std::int64_t peak = test::heap_peak() - before;
  const std::int64_t held = test::heap_bytes_held() - before;
  ASSERT_FALSE(answer.is_error()) << answer.body();
  EXPECT_LT(answer.body().size(), kHeapReleaseMinBytes);
  EXPECT_EQ(releases.run(), 0u);
  const auto answer_bytes = static_cast<std::int64_t>(answer.body().size());
  EXPECT_LT(peak - held, answer_bytes / 2)
      << "peak " << peak << ", held after " << held << ", answer " << answer_bytes;
  {
    auto target = state.worker->scan_target().lock();
    ASSERT_TRUE(target->has_value());
    EXPECT_EQ((*target)->items.size(), static_cast<std::size_t>(kPages));
  }
  Result<std::vector<MediaItem>> items = archive::list_archive_items(archive);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(answer.body(), media_items_json(*items));

  const std::string by_id = item_id_for_path(archive);
  state.resolve_temp_item_path = [&](const std::string& id) -> std::optional<std::string> {
    return id == by_id ? std::optional(archive) : std::nullopt;
  };
  commands::Reply wrapped =
      test::call_command(dispatcher, "open_archive_by_id", args("archiveId", by_id), kLargeOpening);
  std::string expected = "{\"path\":";
  json::append_string(expected, archive);
  EXPECT_EQ(wrapped.body(), expected + ",\"items\":" + answer.body() + "}");

  EXPECT_EQ(test::call_command(dispatcher, "close_archive_by_id", args("archiveId", by_id)).body(), "null");
  EXPECT_FALSE(state.worker->scan_target().lock()->has_value());
  EXPECT_EQ(test::call_command(dispatcher, "close_archive_session", args("archivePath", archive)).body(),
            "null");
  EXPECT_EQ(releases.run(), 0u);
}

// The page opens an archive each time it enters one and closes it each time it leaves: for an archive of
// a few pages neither is worth handing the heap back, whose cost grows with the heap and not with them.
TEST(ArchiveOpening, ASmallArchiveOpenedAndClosedAgainAndAgainLeavesTheHeapAlone) {
  test::TempDir scratch;
  const std::string archive = (scratch / "small.zip").string();
  write_pages_zip(archive, 3);
  IdleProgram program(scratch / "data");
  ASSERT_TRUE(program.state.db);
  commands::AppState& state = program.state;
  const commands::Dispatcher& dispatcher = program.dispatcher;
  const std::string by_id = item_id_for_path(archive);
  state.resolve_temp_item_path = [&](const std::string& id) -> std::optional<std::string> {
    return id == by_id ? std::optional(archive) : std::nullopt;
  };

  HeldReleases releases;
  const std::uint64_t released = free_heap_releases();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Both pairs of commands, each close dropping the target its opening set.
    const bool by_path = round % 2 == 1;
    commands::Reply opened =
        by_path ? test::call_command(dispatcher, "open_archive_session", args("archivePath", archive))
                : test::call_command(dispatcher, "open_archive_by_id", args("archiveId", by_id));
    ASSERT_FALSE(opened.is_error()) << opened.body();
    ASSERT_TRUE(state.worker->scan_target().lock()->has_value());
    commands::Reply closed =
        by_path ? test::call_command(dispatcher, "close_archive_session", args("archivePath", archive))
                : test::call_command(dispatcher, "close_archive_by_id", args("archiveId", by_id));
    EXPECT_EQ(closed.body(), "null");
    EXPECT_FALSE(state.worker->scan_target().lock()->has_value());
  }
  EXPECT_EQ(releases.run(), 0u);
  EXPECT_EQ(free_heap_releases(), released);
}

// Closing an archive with entries left to analyse frees what the target held at once. What decides is
// the memory freed, not the count of entries: the same count of long and short entry names asks for one
// release and none. The release is only asked for by the close: it runs after the answer, elsewhere.
TEST(ArchiveOpening, ClosingATargetThatHeldMuchHandsTheFreedHeapBackAfterTheAnswer) {
  commands::AppState state;
  state.worker = std::make_shared<MetadataWorker>();  // never started: the target stays as set
  const commands::CommandTable table = app::build_command_table();
  const commands::Dispatcher dispatcher(table, state);
  const std::string archive = "/books/A.zip";
  const auto shared = std::make_shared<const TargetArchive>(TargetArchive{archive, std::nullopt});
  constexpr std::size_t kEntries = 2000;
  const auto set_target = [&](std::size_t name_bytes) {
    std::vector<TargetItem> items;
    items.reserve(kEntries);
    for (std::size_t n = 0; n < kEntries; ++n) {
      ArchiveEntry entry;
      entry.entry_name = std::to_string(n) + std::string(name_bytes, 'p') + ".png";
      entry.id = archive_entry_id(archive, entry.entry_name);
      entry.archive = shared;
      items.emplace_back(std::move(entry));
    }
    state.worker->set_scan_target(archive, std::move(items));
  };
  struct Case {
    std::size_t name_bytes;
    const char* command;
    std::string arguments;
    std::size_t releases;
  };
  // 2,000 names of 20 KiB hold over 40 MB; of eight bytes, well under one.
  const Case cases[] = {
      {8, "close_archive_by_id", args("archiveId", item_id_for_path(archive)), 0},
      {20480, "close_archive_by_id", args("archiveId", item_id_for_path(archive)), 1},
      {20480, "close_archive_session", args("archivePath", archive), 1},
      {20480, "close_archive_by_id", args("archiveId", item_id_for_path("/books/B.zip")), 0},
  };
  HeldReleases held;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " of names of " + std::to_string(c.name_bytes) + " " + c.arguments);
    set_target(c.name_bytes);
    const std::uint64_t before = free_heap_releases();
    EXPECT_EQ(test::call_command(dispatcher, c.command, c.arguments).body(), "null");
    EXPECT_EQ(free_heap_releases(), before);
    EXPECT_EQ(held.run(), c.releases);
    EXPECT_EQ(free_heap_releases(), before + c.releases);
  }
}

// An opening whose stored results are large frees about its answer's size in the results it decoded and
// listed: once it has answered, the heap is asked to be handed back, once however often that is asked
// before the release runs.
TEST(ArchiveOpening, AnOpeningOfLargeStoredResultsHandsTheFreedHeapBackAfterTheAnswer) {
  test::TempDir scratch;
  const std::string archive = (scratch / "large.zip").string();
  constexpr int kPages = 40;
  write_pages_zip(archive, kPages);
  IdleProgram program(scratch / "data");
  ASSERT_TRUE(program.state.db);
  commands::AppState& state = program.state;
  const commands::Dispatcher& dispatcher = program.dispatcher;
  HeldReleases held;

  ASSERT_FALSE(
      test::call_command(dispatcher, "open_archive_session", args("archivePath", archive)).is_error());
  EXPECT_EQ(held.run(), 0u);
  // Each page's stored result carries a workflow of a MiB, as generated pictures' results may.
  AiMetadata metadata;
  metadata.tool_type = "comfyui";
  metadata.raw_workflow_json = "{\"nodes\":\"" + std::string(1 << 20, 'w') + "\"}";
  const std::string blob =
      archive::encode_entry_result(archive::EntrySnapshot{metadata, MediaDimensions::of(1200, 1700)});
  ASSERT_TRUE(state.db->conn()
                  .lock_or_exit()
                  ->execute("UPDATE archive_entry_analysis SET result_blob=?1,has_ai=1", catalog::Blob{blob})
                  .ok());

  const std::uint64_t before = free_heap_releases();
  // Forty MiB of results decoded, listed and written in the sanitizer build take a while on a loaded machine.
  commands::Reply opened = test::call_command(dispatcher, "open_archive_session",
                                              args("archivePath", archive), std::chrono::seconds(120));
  ASSERT_FALSE(opened.is_error()) << opened.body();
  EXPECT_GT(opened.body().size(), kHeapReleaseMinBytes);
  EXPECT_NE(opened.body().find("\"has_metadata\":3"), std::string::npos);
  EXPECT_EQ(free_heap_releases(), before);
  EXPECT_EQ(held.run(), 1u);
  EXPECT_EQ(free_heap_releases(), before + 1);

  // Requests meanwhile, a close that freed as much, are served by the release already asked for.
  release_free_heap_later(kHeapReleaseMinBytes);
  release_free_heap_later(kHeapReleaseMinBytes);
  EXPECT_EQ(held.run(), 1u);
}

// Opens an archive through the worker-less state, as open_archive_session does, then analyses what it
// left pending as the worker would (with the identity the target carries), and answers each listed entry
// with its has_metadata level.
class ReopenedArchive {
 public:
  explicit ReopenedArchive(const fs::path& scratch) : program_(scratch / "data") {}
  ~ReopenedArchive() { archive::invalidate_archive_cache(std::nullopt); }

  std::vector<std::string> open(const std::string& archive) {
    state_.worker->clear_scan_target(std::nullopt);
    Result<archive::ArchiveListing> listing = open_archive_listing(state_, archive);
    EXPECT_TRUE(listing.ok()) << listing.error();
    std::vector<std::string> levels;
    if (!listing.ok()) return levels;
    for (const archive::ListedEntry& entry : listing->entries)
      levels.push_back(std::string(entry.name) + " " + std::to_string(entry.level()));
    return levels;
  }

  // Analyses the target's entries; answers how many there were.
  std::size_t analyse_pending() {
    std::optional<ScanTarget> target = state_.worker->clear_scan_target(std::nullopt);
    if (!target) return 0;
    std::size_t analysed = 0;
    for (const TargetItem& item : target->items) {
      const ArchiveEntry& entry = std::get<ArchiveEntry>(item);
      Result<archive::EntrySnapshot> snapshot = archive::analyze_archive_entry(
          *state_.db, entry.archive->path, entry.entry_name, entry.archive->identity);
      EXPECT_TRUE(snapshot.ok()) << entry.entry_name << ": " << snapshot.error();
      ++analysed;
    }
    return analysed;
  }

  catalog::Database& db() { return *state_.db; }

 private:
  IdleProgram program_;
  commands::AppState& state_ = program_.state;
};

// The archive stores an entry's name with back-slashes; the identity store keeps its result under "/". Once
// analysed, the entry lists with its result at every later opening, and nothing is analysed again.
TEST(ArchiveOpening, AnEntryStoredWithBackSlashesKeepsItsResultAcrossOpenings) {
  test::TempDir scratch;
  fs::create_directories(scratch / "pages");
  const std::string archive = (scratch / "slashes.zip").string();
  python_zip(archive, scratch / "pages", {{"back.png", "a fox in snow", "22"}, {"front.png", "a cover", "5"}},
             "sub\\");
  ReopenedArchive opening(scratch.path());
  EXPECT_EQ(opening.open(archive), (std::vector<std::string>{"sub\\back.png 1", "sub\\front.png 1"}));
  EXPECT_EQ(opening.analyse_pending(), 2u);

  const std::uint64_t parses = archive::zip_job_counts().admitted;
  const std::vector<std::string> analysed = {"sub\\back.png 3", "sub\\front.png 3"};
  EXPECT_EQ(opening.open(archive), analysed);
  EXPECT_EQ(opening.analyse_pending(), 0u);
  // A new session restores the stored results alone.
  archive::invalidate_archive_cache(std::nullopt);
  EXPECT_EQ(opening.open(archive), analysed);
  EXPECT_EQ(opening.analyse_pending(), 0u);
  EXPECT_EQ(archive::zip_job_counts().admitted, parses);
}

// A stored result that does not decode, a blob that is no text or JSON of another shape, is a cache gone
// bad: the archive still opens, those entries list as pending and are analysed again, their new results
// stored over the damaged ones, and one failure record tells of it.
TEST(ArchiveOpening, AStoredResultThatDoesNotReadIsAnalysedAgain) {
  test::TempDir scratch;
  fs::create_directories(scratch / "pages");
  const std::string archive = (scratch / "damaged.zip").string();
  python_zip(archive, scratch / "pages",
             {{"page1.png", "a lighthouse", "1"},
              {"page2.png", "a fox in snow", "22"},
              {"page3.png", "a tower at dusk", "3"}});
  ReopenedArchive opening(scratch.path());
  opening.open(archive);
  EXPECT_EQ(opening.analyse_pending(), 3u);
  {
    auto conn = opening.db().conn().lock_or_exit();
    ASSERT_TRUE(
        conn->execute_batch(
                "UPDATE archive_entry_analysis SET result_blob=x'fffe80' WHERE entry_name='book/page1.png';"
                "UPDATE archive_entry_analysis SET result_blob=CAST('{\"a\":1}' AS BLOB) "
                "WHERE entry_name='book/page3.png';")
            .ok());
  }
  archive::invalidate_archive_cache(std::nullopt);

  test::FailureRecords failures;
  EXPECT_EQ(opening.open(archive),
            (std::vector<std::string>{"book/page1.png 1", "book/page2.png 3", "book/page3.png 1"}));
  EXPECT_EQ(failures.of("archive_analysis").size(), 1u);
  EXPECT_EQ(opening.analyse_pending(), 2u);

  archive::invalidate_archive_cache(std::nullopt);
  EXPECT_EQ(opening.open(archive),
            (std::vector<std::string>{"book/page1.png 3", "book/page2.png 3", "book/page3.png 3"}));
  EXPECT_EQ(opening.analyse_pending(), 0u);
  EXPECT_EQ(failures.of("archive_analysis").size(), 1u);
}

TEST(ArchiveOpening, ClosingDropsOnlyTheTargetItNames) {
  MetadataWorker worker;
  const std::string archive = "/books/A.zip";
  auto archive_target = [&] {
    ArchiveEntry entry;
    entry.id = archive_entry_id(archive, "p1.png");
    entry.archive = std::make_shared<const TargetArchive>(TargetArchive{archive, std::nullopt});
    entry.entry_name = "p1.png";
    worker.set_scan_target(archive, {entry});
  };
  auto has_target = [&] { return worker.scan_target().lock()->has_value(); };

  archive_target();
  release_priority_session_by_id(worker, item_id_for_path("/books/B.zip"));
  EXPECT_TRUE(has_target());
  // Ids ignore letter case. The dropped target comes back, to be freed outside the worker's lock.
  const std::optional<ScanTarget> dropped =
      release_priority_session_by_id(worker, item_id_for_path("/BOOKS/a.zip"));
  EXPECT_FALSE(has_target());
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->folder_path, archive);
  EXPECT_EQ(dropped->items.size(), 1u);

  archive_target();
  worker.clear_scan_target(std::string("/books/a.zip"));  // the path is compared byte for byte
  EXPECT_TRUE(has_target());
  release_priority_session_by_id(worker, std::nullopt);
  EXPECT_FALSE(has_target());

  // A temporary folder's target stays whatever id is given; the path-based close drops it.
  PlainFile file;
  file.id = item_id_for_path("/tmp/preview/x.png");
  file.path = "/tmp/preview/x.png";
  worker.set_scan_target("/tmp/preview", {file});
  release_priority_session_by_id(worker, std::nullopt);
  release_priority_session_by_id(worker, item_id_for_path("/tmp/preview"));
  EXPECT_TRUE(has_target());
  worker.clear_scan_target(std::nullopt);
  EXPECT_FALSE(has_target());
}

}  // namespace
}  // namespace lorvane::analysis
