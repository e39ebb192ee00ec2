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
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis_progress.h"
#include "analysis/support/analysis_fixture.h"
#include "analysis/support/heap_count.h"
#include "app/program.h"
#include "archive/entry_listing.h"
#include "archive/sessions.h"
#include "archive/snapshots.h"
#include "catalog/database.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/heap.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"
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

// Zips the pages with Python's zipfile (Deflate), as another program would have written the archive.
void python_zip(const fs::path& zip, const fs::path& pages_dir, const std::vector<Page>& pages) {
  const fs::path script = pages_dir / "make.py";
  std::ofstream out(script);
  out << "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    for name in sys.argv[3:]:\n"
         "        z.write(sys.argv[2] + '/' + name, 'book/' + name)\n";
  out.close();
  std::string command =
      "python3 '" + script.string() + "' '" + zip.string() + "' '" + pages_dir.string() + "'";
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

// Ends the threads the program started, the worker's and the watcher's, however the test ends: the other
// tests of this program count the threads they start.
struct StopsAtTheEnd {
  app::Program& program;
  ~StopsAtTheEnd() {
    program.stop();
    program.state().worker->stop_and_wait();
  }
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
  const StopsAtTheEnd stops{program};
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
// JSON of the entries' items. Its pages are fewer than kHeapReleaseMinItems: neither the openings nor the
// closes hand the heap back (the close of a target of that many is below).
TEST(ArchiveOpening, AnOpeningHoldsItsEntriesOnceBesideItsAnswer) {
  test::TempDir scratch;
  const fs::path folder = scratch / std::string(150, 'f');
  fs::create_directories(folder);
  const std::string archive = (folder / "pages.zip").string();
  constexpr int kPages = 5000;
  write_pages_zip(archive, kPages);

  commands::AppState state;
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(scratch / "data");
  ASSERT_TRUE(db.ok()) << db.error();
  state.db = *db;
  state.worker = std::make_shared<MetadataWorker>();  // never started: the target stays as set
  const commands::CommandTable table = app::build_command_table();
  const commands::Dispatcher dispatcher(table, state);

  const std::uint64_t releases = free_heap_releases();
  const std::int64_t before = test::heap_bytes_held();
  test::reset_heap_peak();
  // The opening of 5,000 entries in the sanitizer build runs past the default patience on a loaded machine.
  constexpr std::chrono::seconds kLargeOpening{180};
  commands::Reply answer =
      test::call_command(dispatcher, "open_archive_session", args("archivePath", archive), kLargeOpening);
  const std::int64_t peak = test::heap_peak() - before;
  const std::int64_t held = test::heap_bytes_held() - before;
  ASSERT_FALSE(answer.is_error()) << answer.body();
  static_assert(kPages < kHeapReleaseMinItems);
  EXPECT_EQ(free_heap_releases(), releases);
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
  EXPECT_EQ(free_heap_releases(), releases);
}

// The page opens an archive each time it enters one and closes it each time it leaves: for an archive of
// a few pages neither is worth handing the heap back, whose cost grows with the heap and not with them.
TEST(ArchiveOpening, ASmallArchiveOpenedAndClosedAgainAndAgainLeavesTheHeapAlone) {
  test::TempDir scratch;
  const std::string archive = (scratch / "small.zip").string();
  write_pages_zip(archive, 3);
  commands::AppState state;
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(scratch / "data");
  ASSERT_TRUE(db.ok()) << db.error();
  state.db = *db;
  state.worker = std::make_shared<MetadataWorker>();  // never started: the target stays as set
  const std::string by_id = item_id_for_path(archive);
  state.resolve_temp_item_path = [&](const std::string& id) -> std::optional<std::string> {
    return id == by_id ? std::optional(archive) : std::nullopt;
  };
  const commands::CommandTable table = app::build_command_table();
  const commands::Dispatcher dispatcher(table, state);

  const std::uint64_t releases = free_heap_releases();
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
  EXPECT_EQ(free_heap_releases(), releases);
}

// Closing an archive with many entries left to analyse frees a block or more for each of them at once:
// from kHeapReleaseMinItems on, that is handed back to the system, by either close command; one fewer,
// or a close that drops nothing, leaves the heap alone.
TEST(ArchiveOpening, ClosingATargetOfManyItemsHandsTheFreedHeapBack) {
  commands::AppState state;
  state.worker = std::make_shared<MetadataWorker>();  // never started: the target stays as set
  const commands::CommandTable table = app::build_command_table();
  const commands::Dispatcher dispatcher(table, state);
  const std::string archive = "/books/A.zip";
  const auto shared = std::make_shared<const TargetArchive>(TargetArchive{archive, std::nullopt});
  const auto set_target = [&](std::uint64_t count) {
    std::vector<TargetItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t n = 0; n < count; ++n) {
      ArchiveEntry entry;
      entry.entry_name = "p" + std::to_string(n) + ".png";
      entry.id = archive_entry_id(archive, entry.entry_name);
      entry.archive = shared;
      items.emplace_back(std::move(entry));
    }
    state.worker->set_scan_target(archive, std::move(items));
  };
  struct Case {
    std::uint64_t items;
    const char* command;
    std::string arguments;
    std::uint64_t releases;
  };
  const Case cases[] = {
      {kHeapReleaseMinItems - 1, "close_archive_by_id", args("archiveId", item_id_for_path(archive)), 0},
      {kHeapReleaseMinItems, "close_archive_by_id", args("archiveId", item_id_for_path(archive)), 1},
      {kHeapReleaseMinItems, "close_archive_session", args("archivePath", archive), 1},
      {kHeapReleaseMinItems, "close_archive_by_id", args("archiveId", item_id_for_path("/books/B.zip")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " of " + std::to_string(c.items) + " " + c.arguments);
    set_target(c.items);
    const std::uint64_t before = free_heap_releases();
    EXPECT_EQ(test::call_command(dispatcher, c.command, c.arguments).body(), "null");
    EXPECT_EQ(free_heap_releases(), before + c.releases);
  }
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
