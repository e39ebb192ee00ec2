// The viewer's metadata commands: the batch limit and order, where an answer comes from (parse cache, then
// catalog, then the file), the stale-generation refusal, files that are gone, and the request forms.
#include "metadata/viewer/viewer_metadata.h"
#include "app/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/analysis_writer.h"
#include "catalog/database.h"
#include "catalog/lookups.h"
#include "catalog/metadata_reads.h"
#include "catalog/scan_writer.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "metadata/parse_cache.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"
#include "support/poison.h"
#include "support/temp_dir.h"

namespace lorvane::metadata {
namespace {

// The prompt comes first and the settings follow on later lines. sdwebui_png swaps only the
// prompt, so the literal repeated there must stay equal to the opening words here.
constexpr std::string_view kParameters =
    "a cat on a sofa\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1234, Model: "
    "catmix";

// A PNG whose "parameters" chunk is SD WebUI text with the given prompt.
std::string sdwebui_png(std::string_view prompt = "a cat on a sofa") {
  std::string text(kParameters);
  // Cuts the first 15 characters and puts the prompt in their place; a prompt of another length
  // simply moves the negative prompt and the settings along. Passing "first" gives
  // "first\nNegative prompt: blurry\n...".
  text.replace(0, std::string_view("a cat on a sofa").size(), prompt);
  // The 64 by 32 in the header is what the cache test expects back as the parsed dimensions.
  return fixtures::PngBuilder().ihdr(64, 32).text("parameters", text).idat(8).iend().bytes();
}

// Says "comfyui" where the PNGs parse as "sdwebui", and carries the caller's prompt, so a test can
// tell which source an answer came from.
AiMetadata record(const std::string& prompt) {
  AiMetadata m;
  m.tool_type = "comfyui";
  m.positive_prompt = prompt;
  m.seed = 7;
  return m;
}

// Each test works on its own folder and its own database, and reaches the commands either through
// the dispatcher with JSON or by calling the metadata functions on db_ directly. Only the parse
// cache is shared between tests, which is why SetUp has to empty it.
class ViewerMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parse cache lives for the process; every test starts from an empty one.
    parse_cache_clear();
    // A failed assertion in SetUp keeps the test body from running, so the tests can use db_
    // without checking it.
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir_.path() / "data");
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
    state_.data_dir = dir_.path() / "data";
    state_.db = db_;
  }

  // A catalogued file in the media folder, at level 0.
  std::string add_item(const std::string& name, std::string_view bytes) {
    // The file has to be on disk as well as in the catalog, because a read that finds no stored
    // record parses the bytes at this path.
    std::filesystem::path path = dir_.write(name, bytes);
    MediaItem item;
    item.path = path.string();
    // The id is computed from the path, so adding the same name twice in one test gives the same
    // id.
    item.id = item_id_for_path(item.path);
    item.file_name = name;
    item.directory = dir_.path().string();
    // "order.png" gives "png". A name without a dot would give the whole name, because npos + 1
    // wraps to 0.
    item.extension = name.substr(name.rfind('.') + 1);
    item.media_type = MediaType::Image;
    item.file_size = bytes.size();
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this helper
    // returns the id.
    EXPECT_TRUE(catalog::bulk_upsert_items(*db_, {item}));
    return item.id;
  }

  // Writes to the catalog only and leaves the parse cache alone, so a test can fill the two with
  // different records. The 1 by 1 size is filler. A failed ASSERT here leaves this helper, not the
  // test that called it.
  void store(const std::string& id, const AiMetadata& metadata) {
    ASSERT_TRUE(
        catalog::store_parse_results(*db_, {catalog::ParsedItem{id, MediaDimensions::of(1, 1), metadata}}));
  }

  // The item's has_metadata value. In these tests it is 0 before a parse is stored, 2 after a
  // parse that found no generation metadata and 3 after one that found a record. An item that
  // cannot be read gives -1, which matches none of them.
  int level(const std::string& id) {
    Result<std::optional<MediaItem>> item = catalog::get_item_by_id(*db_, id);
    EXPECT_TRUE(item && item->has_value());
    return item && item->has_value() ? (*item)->has_metadata : -1;
  }

  void sql(const std::string& text) { ASSERT_TRUE(db_->conn().lock()->execute_batch(text)); }

  // Goes through the dispatcher, so the argument checks run as well as the command. The reply's
  // body holds the answer or the error text, and is_error tells which.
  commands::Reply call(const std::string& name, const std::string& args) {
    return lorvane::test::call_command(dispatcher_, name, args);
  }

  // Declared first and so destroyed last: the members that hold the database are gone before the
  // folder it lives in.
  test::TempDir dir_;
  std::shared_ptr<catalog::Database> db_;
  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  // Members are initialised in the order they are declared, so the table and the state must stand
  // above this one. The state is still empty at that moment; what SetUp or a test puts into state_
  // later is seen by the commands.
  commands::Dispatcher dispatcher_{table_, state_};
};

// The ids a and b give {"requests":[{"id":"a"},{"id":"b"}]}, and no ids give an empty list. Ids
// are pasted in without escaping, so they must not contain quotes or backslashes.
std::string requests_json(const std::vector<std::string>& ids) {
  std::string text = "{\"requests\":[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ",{\"id\":\"" : "{\"id\":\"") + ids[i] + "\"}";
  return text + "]}";
}

TEST_F(ViewerMetadataTest, MoreThanNineRequestsFailAndNothingIsRead) {
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(add_item("p" + std::to_string(i) + ".png", sdwebui_png()));
  commands::Reply refused = call("get_viewer_metadata", requests_json(ids));
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.body(), "Viewer metadata batch exceeds 9 items");
  // The size check has to come before the first read: a batch cut to nine, or refused halfway,
  // would leave some items above level 0.
  for (const std::string& id : ids) EXPECT_EQ(level(id), 0);
  EXPECT_FALSE(parse_cache_get(ids[0]));

  // Nine is still allowed. The same items are asked for again, so the refusal above was about the
  // count and not about the files.
  ids.pop_back();
  commands::Reply answered = call("get_viewer_metadata", requests_json(ids));
  ASSERT_FALSE(answered.is_error()) << answered.body();
  Result<json::Value> results = json::parse(answered.body());
  ASSERT_TRUE(results && results->is_array());
  ASSERT_EQ(results->as_array()->size(), 9u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(results->at(i)->find("id")->as_string(), ids[i]);
    EXPECT_EQ(results->at(i)->find("metadata")->find("positive_prompt")->as_string(), "a cat on a sofa");
    EXPECT_TRUE(results->at(i)->find("error")->is_null());
    // Answering a viewer request also stores the parse, which lifts the item from 0 to 3.
    EXPECT_EQ(level(ids[i]), 3);
  }
}

TEST_F(ViewerMetadataTest, AnswersEveryRequestInOrderWithFailuresInTheirPlace) {
  const std::string with = add_item("with.png", sdwebui_png("first"));
  const std::string without = add_item("plain.png", fixtures::PngBuilder().ihdr(8, 8).idat(4).iend().bytes());
  // Four requests in three forms: objects, one of them with an unknown key that is ignored, and an
  // array that gives id, archive id and entry by position. The last object has an archive id but
  // no entry.
  commands::Reply reply =
      call("get_viewer_metadata", "{\"requests\":[{\"id\":\"unknown\"},{\"id\":\"" + with +
                                      "\",\"extra\":[1,{}]},"
                                      "[\"zip-1\",\"zip-1\",\"page/01.png\"],{\"id\":\"" +
                                      without + "\",\"archive_id\":\"lonely\"}]}");
  // One request's failure does not fail the batch; it is written into that request's own result.
  ASSERT_FALSE(reply.is_error()) << reply.body();
  Result<json::Value> results = json::parse(reply.body());
  ASSERT_TRUE(results);
  auto at = [&](std::size_t i, std::string_view key) { return results->at(i)->find(key); };
  // Compares the raw text, since the parsed lookups below would not notice a changed key order or
  // a null that was left out.
  EXPECT_EQ(reply.body().rfind("[{\"id\":\"unknown\",\"metadata\":null,\"error\":\"Item not found\"},", 0),
            0u);
  EXPECT_EQ(at(0, "error")->as_string(), "Item not found");
  EXPECT_EQ(at(1, "metadata")->find("tool_type")->as_string(), "sdwebui");
  EXPECT_EQ(at(2, "id")->as_string(), "zip-1");
  // state_.read_archive_entry_metadata is not set in this test;
  // ArchiveEntryRequestsAreAnsweredByTheArchiveCode sets it and gets real answers.
  EXPECT_EQ(at(2, "error")->as_string(), "Archive entries are not supported yet");
  // An archive id without an entry is an item request; a file without generation metadata answers null.
  EXPECT_TRUE(at(3, "metadata")->is_null());
  EXPECT_TRUE(at(3, "error")->is_null());
  // Level 2 records that the file was parsed and held nothing, which differs from 0, not parsed
  // yet.
  EXPECT_EQ(level(without), 2);
}

TEST_F(ViewerMetadataTest, RequestsThatAreNotRequestsAreRefusedByTheDispatcher) {
  struct Case {
    std::string args;
    std::string fragment;
  } cases[] = {
      {"{\"requests\":[{\"archive_id\":\"a\"}]}", "missing field `id`"},
      {"{\"requests\":[\"abc\"]}", "struct Request"},
      {"{\"requests\":[{\"id\":5}]}", "expected a string"},
      {"{}", "missing required key requests"},
  };
  for (const Case& c : cases) {
    commands::Reply reply = call("get_viewer_metadata", c.args);
    ASSERT_TRUE(reply.is_error()) << c.args;
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the prefix. The prefix is the same in every case; only the fragment names the
    // particular fault.
    EXPECT_EQ(reply.body().rfind("invalid args `requests` for command `get_viewer_metadata`: ", 0), 0u)
        << reply.body();
    EXPECT_NE(reply.body().find(c.fragment), std::string::npos) << reply.body();
  }
  // An empty list is a valid request and gets an empty list back, not an error.
  EXPECT_EQ(call("get_viewer_metadata", "{\"requests\":[]}").body(), "[]");
}

TEST_F(ViewerMetadataTest, ParseCacheComesFirstThenTheCatalogThenTheFile) {
  // Each source holds a different prompt for the same id, so the prompt that comes back names the
  // source that answered.
  const std::string id = add_item("order.png", sdwebui_png("from the file"));

  // The file, when nothing else knows the item: stored in the catalog and the cache.
  Result<std::optional<AiMetadata>> parsed = read_item_metadata(*db_, id, std::nullopt);
  ASSERT_TRUE(parsed && parsed->has_value()) << (parsed ? "none" : parsed.error());
  EXPECT_EQ((*parsed)->positive_prompt, "from the file");
  EXPECT_EQ(level(id), 3);
  std::optional<ParseCacheEntry> cached = parse_cache_get(id);
  ASSERT_TRUE(cached && cached->metadata);
  EXPECT_EQ(cached->dimensions, MediaDimensions::of(64, 32));

  // The catalog, when the cache has no record: the cache is not filled from it.
  parse_cache_clear();
  // Replaces the record the first read stored from the file. With the cache emptied just before,
  // the catalog is the first place that can answer.
  store(id, record("from the catalog"));
  Result<std::optional<AiMetadata>> stored = read_item_metadata(*db_, id, std::nullopt);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->positive_prompt, "from the catalog");
  EXPECT_FALSE(parse_cache_get(id));

  // The cache before both.
  ASSERT_TRUE(
      parse_cache_put(id, record("from the cache"), MediaDimensions::of(64, 32), parse_cache_generation()));
  // The catalog still holds "from the catalog" and the file its own prompt, so this answer can
  // only be the cached one.
  Result<std::optional<AiMetadata>> hit = read_item_metadata(*db_, id, std::nullopt);
  ASSERT_TRUE(hit && hit->has_value());
  EXPECT_EQ((*hit)->positive_prompt, "from the cache");

  // A cached entry without a record does not hide what the catalog holds.
  ASSERT_TRUE(parse_cache_put(id, std::nullopt, MediaDimensions::of(64, 32), parse_cache_generation()));
  // The put above replaced the cached record with an entry that has dimensions only. Taking that
  // entry as final would answer "none" for an item that has a stored record.
  Result<std::optional<AiMetadata>> past = read_item_metadata(*db_, id, std::nullopt);
  ASSERT_TRUE(past && past->has_value());
  EXPECT_EQ((*past)->positive_prompt, "from the catalog");
}

TEST_F(ViewerMetadataTest, StoredRecordsReadBackWithTheirRawTextAndSurviveBrokenColumns) {
  // The file's prompt differs from the stored one, so it shows up only if the file itself gets
  // parsed, as happens at the end of this test.
  const std::string id = add_item("stored.png", sdwebui_png("never parsed"));
  AiMetadata sd;
  sd.tool_type = "sdwebui";
  sd.positive_prompt = "stored prompt";
  // 0.5 and 5.5 have exact binary forms, so the comparison of whole records below is not upset by
  // rounding.
  sd.loras = {LoraInfo{"detail", 0.5f}};
  // The largest unsigned 32-bit number. Passing it through a signed 32-bit value on the way in or
  // out would turn it into -1.
  sd.steps = 4294967295u;
  sd.cfg_scale = 5.5f;
  sd.raw_parameters_text = std::string(kParameters);
  sd.tags = {"cat", "sofa"};
  store(id, sd);
  Result<std::optional<AiMetadata>> loaded = catalog::load_item_metadata(*db_, id);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, sd);

  // Breaks five columns in different ways: text that is not JSON, a valid JSON array with text
  // after it, a negative count, and words where numbers belong. Each must read back as empty
  // without taking the prompt or the raw text with it.
  sql("UPDATE metadata SET loras_json = 'not json', tags_json = '[\"a\"] x', steps = -1, seed = 'text', "
      "cfg_scale = 'seven' "
      "WHERE item_id = '" +
      id + "'");
  loaded = catalog::load_item_metadata(*db_, id);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_TRUE((*loaded)->loras.empty());
  EXPECT_TRUE((*loaded)->tags.empty());
  EXPECT_FALSE((*loaded)->steps);
  EXPECT_FALSE((*loaded)->seed);
  EXPECT_FALSE((*loaded)->cfg_scale);
  EXPECT_EQ((*loaded)->positive_prompt, "stored prompt");
  EXPECT_EQ((*loaded)->raw_parameters_text, std::string(kParameters));

  // A row whose tool type is not text cannot be read (the schema refuses NULL, a blob slips through); the
  // viewer parses the file instead.
  sql("UPDATE metadata SET tool_type = X'636f6d667975' WHERE item_id = '" + id + "'");
  // This is an error, unlike the unknown id at the end, which is a success holding no record.
  EXPECT_FALSE(catalog::load_item_metadata(*db_, id));
  // Neither store nor load_item_metadata has filled the cache, so with the catalog row unreadable
  // only the file is left.
  Result<std::optional<AiMetadata>> answered = read_item_metadata(*db_, id, std::nullopt);
  ASSERT_TRUE(answered && answered->has_value());
  EXPECT_EQ((*answered)->positive_prompt, "never parsed");

  EXPECT_EQ(catalog::load_item_metadata(*db_, "no such id").value(), std::nullopt);
}

// A parse during which the catalog is cleared, as clear_database or a forced re-parse would do.
MediaProbe probe_while_clearing(const std::filesystem::path& path) {
  // The file itself is still parsed normally afterwards, so a refusal can come only from the
  // clearing and not from a bad probe.
  parse_cache_clear();
  return probe_file(path);
}

TEST_F(ViewerMetadataTest, ArchiveEntryRequestsAreAnsweredByTheArchiveCode) {
  // Gives one of each outcome: an error for an unknown archive, a success without a record for
  // plain.png, and a record that repeats the entry name to show that it was passed through.
  state_.read_archive_entry_metadata = [](const std::string& archive_id,
                                          const std::string& entry) -> Result<std::optional<AiMetadata>> {
    if (archive_id != "zip-1") return make_error("Item is no longer registered: " + archive_id);
    // The explicit optional type makes this a success that holds nothing, not an error.
    if (entry == "plain.png") return std::optional<AiMetadata>();
    AiMetadata found;
    found.tool_type = "comfyui";
    found.positive_prompt = "inside " + entry;
    return std::optional(found);
  };
  commands::Reply reply =
      call("get_viewer_metadata", R"({"requests":[["e1","zip-1","page/01.png"],["e2","zip-1","plain.png"],)"
                                  R"(["e3","zip-9","page/01.png"]]})");
  ASSERT_FALSE(reply.is_error()) << reply.body();
  Result<json::Value> results = json::parse(reply.body());
  ASSERT_TRUE(results);
  EXPECT_EQ(results->at(0)->find("metadata")->find("positive_prompt")->as_string(), "inside page/01.png");
  EXPECT_TRUE(results->at(1)->find("metadata")->is_null());
  EXPECT_TRUE(results->at(1)->find("error")->is_null());
  // The archive code's error text reaches the page unchanged, in the result of the request that
  // caused it.
  EXPECT_EQ(results->at(2)->find("error")->as_string(), "Item is no longer registered: zip-9");
}

TEST_F(ViewerMetadataTest, AParseThatAClearingOvertookIsRefusedAndStoresNothing) {
  const std::string id = add_item("stale.png", sdwebui_png());
  Result<std::optional<AiMetadata>> stale = read_item_metadata(*db_, id, std::nullopt, probe_while_clearing);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "Metadata invalidated during parsing; retry request");
  // The parse itself worked, but its result may go neither to the catalog nor to the cache;
  // otherwise a clearing would be undone by a read that began before it.
  EXPECT_EQ(level(id), 0);
  EXPECT_FALSE(parse_cache_get(id));

  Result<std::vector<ViewerMetadataResult>> batch =
      get_viewer_metadata(*db_, {ViewerRequest{id, std::nullopt, std::nullopt}}, {}, probe_while_clearing);
  // In a batch the refusal sits in the item's result while the call as a whole succeeds.
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)[0].error, "Metadata invalidated during parsing; retry request");
  EXPECT_FALSE((*batch)[0].metadata);

  // The retry the page makes parses the file anew.
  Result<std::optional<AiMetadata>> retried = read_item_metadata(*db_, id, std::nullopt);
  ASSERT_TRUE(retried && retried->has_value());
  EXPECT_EQ(level(id), 3);
}

TEST_F(ViewerMetadataTest, FilesThatAreGone) {
  // A catalog item whose file was deleted: no record and no error, nothing stored.
  const std::string catalogued = add_item("deleted.png", sdwebui_png());
  std::filesystem::remove(dir_.path() / "deleted.png");
  Result<std::optional<AiMetadata>> gone = read_item_metadata(*db_, catalogued, std::nullopt);
  // A known item with no file is a success without a record, while an id that nobody knows is the
  // error "Item not found" further down.
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(level(catalogued), 0);

  // A file the catalog does not know, named by the caller: parsed from that path while it exists...
  const std::filesystem::path preview = dir_.write("preview.png", sdwebui_png("preview prompt"));
  commands::Reply parsed =
      call("get_item_metadata", "{\"id\":\"temp-1\",\"path\":\"" + preview.string() + "\"}");
  ASSERT_FALSE(parsed.is_error()) << parsed.body();
  EXPECT_NE(parsed.body().find("\"positive_prompt\":\"preview prompt\""), std::string::npos) << parsed.body();
  // Reading by path does not register the file: the catalog still has no path for this id.
  EXPECT_FALSE(catalog::lookup_item_path(*db_, "temp-1"));

  // ... and unknown everywhere once it is gone, as without a path.
  std::filesystem::remove(preview);
  // The cache is asked before the file, so a record left there by the read above would answer for
  // the deleted file.
  parse_cache_remove("temp-1");
  commands::Reply missing =
      call("get_item_metadata", "{\"id\":\"temp-1\",\"path\":\"" + preview.string() + "\"}");
  EXPECT_TRUE(missing.is_error());
  EXPECT_EQ(missing.body(), "Item not found");
  EXPECT_EQ(call("get_item_metadata", "{\"id\":\"temp-2\"}").body(), "Item not found");
}

TEST_F(ViewerMetadataTest, GetItemMetadataAnswersTheRecordOrNull) {
  const std::string id = add_item("one.png", sdwebui_png("single"));
  commands::Reply reply = call("get_item_metadata", "{\"id\":\"" + id + "\"}");
  ASSERT_FALSE(reply.is_error()) << reply.body();
  EXPECT_EQ(reply.body().rfind("{\"tool_type\":\"sdwebui\",\"positive_prompt\":\"single\"", 0), 0u)
      << reply.body();
  const std::string plain = add_item("none.png", fixtures::PngBuilder().ihdr(8, 8).idat(4).iend().bytes());
  // The whole body is the JSON word null; an item without generation metadata is not an error.
  EXPECT_EQ(call("get_item_metadata", "{\"id\":\"" + plain + "\"}").body(), "null");
}

TEST_F(ViewerMetadataTest, APoisonedCatalogLeavesTheFileToAnswerAndOtherwiseReportsTheLock) {
  // Both items must be added before the locks are poisoned, as add_item writes to the catalog.
  const std::string named = add_item("named.png", sdwebui_png("from the file"));
  const std::string unnamed = add_item("unnamed.png", sdwebui_png());
  // Both connections are poisoned; with one left usable, a catalog read or write could still
  // succeed.
  test::poison(db_->conn());
  test::poison(db_->reader());
  // The caller's path still reaches the file; the store that fails after the parse is dropped.
  const std::string path = (dir_.path() / "named.png").string();
  commands::Reply parsed = call("get_item_metadata", "{\"id\":\"" + named + "\",\"path\":\"" + path + "\"}");
  ASSERT_FALSE(parsed.is_error()) << parsed.body();
  EXPECT_NE(parsed.body().find("\"positive_prompt\":\"from the file\""), std::string::npos) << parsed.body();
  // Without a path only the catalog knows the file, and it answers the lock's error.
  commands::Reply refused = call("get_item_metadata", "{\"id\":\"" + unnamed + "\"}");
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.body(), "poisoned lock: another task failed inside");

  // level reads the catalog, so the poison has to go first. The 0 for the named item then shows
  // that its parse was answered but not stored.
  db_->conn().clear_poison();
  db_->reader().clear_poison();
  EXPECT_EQ(level(named), 0);
  EXPECT_EQ(level(unnamed), 0);
}

}  // namespace
}  // namespace lorvane::metadata
