// The archive identity store on real catalog files: what a registration writes, the fast path, moves,
// missing copies, parser versions, all-or-nothing transactions and manifests of names that read the same;
// then the records' upkeep (restore, reconciliation, purging, alias resolution).
#include "archive/identity_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/record_upkeep.h"
#include "archive/sessions.h"
#include "archive/support/zip_writer.h"
#include "catalog/archive_records.h"
#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"
#include "common/path_keys.h"
#include "platform/volumes.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::Entry;
using zip_writer::png_header;
using zip_writer::write_zip;

class IdentityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<catalog::Database>> db = catalog::open_catalog_db(dir_ / "lorvane.db");
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = *db;
    fs::create_directories(dir_ / "books");
  }

  void TearDown() override { invalidate_archive_cache(std::nullopt); }

  std::string book(std::string_view name, const std::vector<Entry>& entries = default_entries()) {
    const fs::path path = dir_ / "books" / name;
    fs::create_directories(path.parent_path());
    write_zip(path, entries);
    return path.string();
  }

  static std::vector<Entry> default_entries() {
    return {{"p2.png", png_header(800, 1200)},
            {"p1.png", png_header(800, 1200)},
            {"notes.txt", "hello"},
            {"readme.pdf", "%PDF"},
            {"__MACOSX/._p1.png", "fork"}};
  }

  ArchiveIdentity registered(const std::string& path) {
    Result<ArchiveIdentity> identity = register_archive(*db_, path);
    EXPECT_TRUE(identity.ok()) << identity.error();
    return identity.ok() ? *identity : ArchiveIdentity{};
  }

  void exec(const std::string& sql) {
    auto conn = db_->conn().lock_or_exit();
    Status done = conn->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  // Column 0 of every row as text ("NULL" for null), in row order.
  std::vector<std::string> texts(const std::string& sql) {
    return test::column_texts(*db_->conn().lock_or_exit(), sql);
  }

  std::int64_t count(const std::string& sql) {
    auto conn = db_->conn().lock_or_exit();
    return conn->query_value<std::int64_t>(sql).value_or(-1);
  }

  std::int64_t total_changes() { return db_->conn().lock_or_exit()->total_changes(); }

  void add_history(const std::string& key) {
    auto conn = db_->conn().lock_or_exit();
    ASSERT_TRUE(conn->execute("INSERT INTO archive_reading_history(archive_path,last_page) VALUES(?1,?2)",
                              key, static_cast<std::int64_t>(key.size()))
                    .ok());
  }

  // Every table the store writes, row by row, to compare a catalog before and after.
  std::vector<std::string> store_rows() {
    std::vector<std::string> rows;
    for (const char* sql :
         {"SELECT id||' '||path||' '||path_key||' '||fingerprint||' '||ifnull(missing_since,'-') FROM "
          "archive_records ORDER BY id",
          "SELECT fingerprint||' '||parser_version||' '||epoch||' '||expected_entries||' '||complete FROM "
          "archive_analysis ORDER BY 1",
          "SELECT fingerprint||' '||entry_name||' '||ifnull(hex(result_blob),'-') FROM "
          "archive_entry_analysis "
          "ORDER BY 1",
          "SELECT path_key||' '||record_id FROM archive_path_aliases ORDER BY 1",
          "SELECT archive_path||' '||ifnull(archive_record_id,'-')||' '||ifnull(has_ai_metadata,'-') FROM "
          "archive_reading_history ORDER BY 1",
          "SELECT archive_path||' '||cover_index FROM archive_thumbnails ORDER BY 1"}) {
      for (std::string& row : texts(sql)) rows.push_back(std::move(row));
      rows.push_back("--");
    }
    return rows;
  }

  test::TempDir dir_;
  std::shared_ptr<catalog::Database> db_;
};

TEST_F(IdentityStoreTest, AFirstRegistrationWritesTheRecordItsContentAndAnAliasAndASecondWritesNothing) {
  const std::string path = book("A.zip");
  const ArchiveIdentity first = registered(path);
  EXPECT_EQ(first.fingerprint.size(), 32u);
  EXPECT_EQ(first.epoch, 0);
  EXPECT_EQ(texts("SELECT path FROM archive_records"), std::vector<std::string>{path});
  EXPECT_EQ(texts("SELECT path_key FROM archive_records"),
            std::vector<std::string>{normalize_path_key(path)});
  EXPECT_LT(count("SELECT source_version FROM archive_records"), 0);  // bit 63 set, stored as its bits
  // Fingerprint order, the skipped names and the non-media entry left out.
  EXPECT_EQ(texts("SELECT expected_entries FROM archive_analysis"),
            std::vector<std::string>{R"(["notes.txt","p1.png","p2.png"])"});
  EXPECT_EQ(count("SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NULL"), 3);
  EXPECT_EQ(count("SELECT complete FROM archive_analysis"), 0);
  EXPECT_EQ(texts("SELECT path_key FROM archive_path_aliases"),
            std::vector<std::string>{normalize_path_key(path)});

  const std::int64_t before = total_changes();
  const std::vector<std::string> rows = store_rows();
  const ArchiveIdentity second = registered(path);
  EXPECT_EQ(second, first);
  EXPECT_EQ(total_changes(), before);
  EXPECT_EQ(store_rows(), rows);

  // A touched file is a new version of the same content: same record and analysis, a new source version.
  zip_writer::touch(path);
  const ArchiveIdentity touched = registered(path);
  EXPECT_EQ(touched.record_id, first.record_id);
  EXPECT_EQ(touched.fingerprint, first.fingerprint);
  EXPECT_NE(touched.source_version, first.source_version);
  EXPECT_EQ(count("SELECT count(*) FROM archive_analysis"), 1);
}

TEST_F(IdentityStoreTest, AnArchiveWithoutMediaEntriesIsCompleteAtOnce) {
  registered(book("docs.zip", {{"readme.pdf", "%PDF"}, {"folder/", ""}}));
  EXPECT_EQ(texts("SELECT expected_entries||' '||complete FROM archive_analysis"),
            std::vector<std::string>{"[] 1"});
  EXPECT_EQ(count("SELECT count(*) FROM archive_entry_analysis"), 0);
}

TEST_F(IdentityStoreTest, AMoveOnTheSameFileSystemKeepsTheRecordReKeysItsHistoryAndKeepsBothAliases) {
  const std::string old_path = book("old.zip");
  const ArchiveIdentity before = registered(old_path);
  fs::create_directories(dir_ / "books" / "shelf");
  const std::string new_path = (dir_ / "books" / "shelf" / "new.zip").string();

  add_history(old_path);
  add_history(old_path + "|vol1");
  add_history(old_path + "|vol2");
  add_history(new_path + "|vol2");  // already under the new key: it wins over the re-keyed row
  add_history(old_path + "2");      // another archive whose name merely starts like this one
  exec("INSERT INTO archive_thumbnails(archive_path,cover_index,modified_at,mime,data) VALUES('" + old_path +
       "',0,1,'image/jpeg',x'00')");
  fs::rename(old_path, new_path);

  const ArchiveIdentity after = registered(new_path);
  EXPECT_EQ(after.record_id, before.record_id);
  EXPECT_EQ(after.fingerprint, before.fingerprint);
  EXPECT_EQ(texts("SELECT path||' '||ifnull(missing_since,'present') FROM archive_records"),
            std::vector<std::string>{new_path + " present"});
  const std::string id = std::to_string(before.record_id);
  EXPECT_EQ(texts("SELECT archive_path||' '||ifnull(archive_record_id,'-')||' '||last_page FROM "
                  "archive_reading_history ORDER BY archive_path"),
            (std::vector<std::string>{
                old_path + "2 - " + std::to_string(old_path.size() + 1),
                new_path + " " + id + " " + std::to_string(old_path.size()),
                new_path + "|vol1 " + id + " " + std::to_string(old_path.size() + 5),
                new_path + "|vol2 " + id + " " + std::to_string(new_path.size() + 5),
            }));
  EXPECT_EQ(count("SELECT count(*) FROM archive_thumbnails"), 0);
  EXPECT_EQ(texts("SELECT path_key FROM archive_path_aliases ORDER BY path_key"),
            (std::vector<std::string>{normalize_path_key(old_path), normalize_path_key(new_path)}));

  // History keys written under the old path, in any letter case, find the archive under its new path.
  auto conn = db_->conn().lock_or_exit();
  std::string shouting = old_path;
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(catalog::resolve_archive_alias(*conn, shouting + "|vol1").value_or(""), new_path + "|vol1");
  EXPECT_EQ(catalog::resolve_archive_alias(*conn, old_path).value_or(""), new_path);
  EXPECT_EQ(catalog::resolve_archive_alias(*conn, "/never/seen.zip|x").value_or(""), "/never/seen.zip|x");
}

TEST_F(IdentityStoreTest, AMissingCopyIsNotTakenForAMoveWhenTwoRecordsShareTheContent) {
  const std::string first = book("first.zip");
  const std::string second = book("second.zip");
  const ArchiveIdentity one = registered(first);
  const ArchiveIdentity two = registered(second);
  // The first copy is there, so the second is a record of its own sharing the analysis.
  EXPECT_NE(one.record_id, two.record_id);
  EXPECT_EQ(one.fingerprint, two.fingerprint);
  EXPECT_EQ(count("SELECT count(*) FROM archive_analysis"), 1);

  fs::remove(first);
  fs::remove(second);
  const ArchiveIdentity third = registered(book("third.zip"));
  EXPECT_NE(third.record_id, one.record_id);
  EXPECT_NE(third.record_id, two.record_id);
  EXPECT_EQ(texts("SELECT path||' '||(missing_since IS NOT NULL) FROM archive_records ORDER BY id"),
            (std::vector<std::string>{first + " 1", second + " 1",
                                      (dir_ / "books" / "third.zip").string() + " 0"}));
}

// Whether the place of a missing archive is there: its own folder, else a mounted drive of its own. "/"
// and folders of the root file system above a folder that went say nothing: a drive that is not mounted
// leaves them as they are.
TEST(ReachableAncestor, TheArchivesOwnFolderOrADriveMountedForItCounts) {
  test::TempDir scratch;
  fs::create_directories(scratch / "books");
  fs::create_directory_symlink(scratch / "books", scratch / "linked");
  const std::string root = scratch.path().string();
  using platform::MountPoint;
  struct Case {
    const char* name;
    std::string path;
    std::vector<MountPoint> mounts;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {"its folder is there", root + "/books/a.zip", {{"/", 254, 0}}, true},
      {"its folder went, on the root file system", root + "/gone/a.zip", {{"/", 254, 0}}, false},
      {"its folder went, on a drive mounted above it",
       root + "/gone/deeper/a.zip",
       {{"/", 254, 0}, {root, 8, 17}},
       true},
      {"its folder went, on a mount without a device",
       root + "/gone/a.zip",
       {{"/", 254, 0}, {root, 0, 45}},
       false},
      {"its folder is a link", root + "/linked/a.zip", {{"/", 254, 0}}, false},
      {"no mount table", root + "/gone/a.zip", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_reachable_ancestor_in(c.path, c.mounts), c.reachable);
  }
}

// A copy opened while the folder of the recorded archive is gone from the root file system, as when its
// drive is not mounted: the record stays where it was, marked missing, and the copy gets its own.
TEST_F(IdentityStoreTest, ACopyOpenedWhileTheRecordedFolderIsGoneGetsARecordOfItsOwn) {
  const platform::MountPoint* drive =
      platform::mount_holding_in(*platform::live_mount_table(), dir_.path().string());
  if (drive != nullptr && drive->path != "/" && drive->major != 0)
    GTEST_SKIP() << "the test folder lies on a drive of its own, " << drive->path;
  const std::string far = book("drive/far.zip");
  const ArchiveIdentity before = registered(far);
  const std::string copy = book("copy.zip");
  fs::remove_all(dir_ / "books" / "drive");
  const ArchiveIdentity after = registered(copy);
  EXPECT_NE(after.record_id, before.record_id);
  EXPECT_EQ(texts("SELECT path||' '||(missing_since IS NOT NULL) FROM archive_records ORDER BY id"),
            (std::vector<std::string>{far + " 1", copy + " 0"}));
}

TEST_F(IdentityStoreTest, AContentAnalysedByAnotherParserVersionIsResetUnderANewEpoch) {
  const std::string path = book("a.zip");
  const ArchiveIdentity first = registered(path);
  exec(
      "UPDATE archive_entry_analysis SET result_blob=x'01',has_ai=1;"
      "UPDATE archive_analysis SET parser_version=0,complete=1,expected_entries='[\"gone.png\"]';"
      "INSERT INTO archive_entry_analysis(fingerprint,entry_name,result_blob) SELECT "
      "fingerprint,'gone.png',x'02' "
      "FROM archive_analysis;");

  const ArchiveIdentity second = registered(path);
  EXPECT_EQ(second.record_id, first.record_id);
  EXPECT_EQ(second.epoch, first.epoch + 1);
  EXPECT_EQ(
      texts("SELECT parser_version||' '||epoch||' '||complete||' '||expected_entries FROM archive_analysis"),
      std::vector<std::string>{"1 1 0 " + std::string(R"(["notes.txt","p1.png","p2.png"])")});
  EXPECT_EQ(
      texts("SELECT entry_name||' '||ifnull(result_blob,'NULL')||' '||has_ai FROM archive_entry_analysis "
            "ORDER BY entry_name"),
      (std::vector<std::string>{"notes.txt NULL 0", "p1.png NULL 0", "p2.png NULL 0"}));
  // The identity handed out before is stale now.
  EXPECT_FALSE(archive_identity_valid(*db_, path, first).value_or(true));
  EXPECT_TRUE(archive_identity_valid(*db_, path, second).value_or(false));
}

TEST_F(IdentityStoreTest, AFailureLateInTheTransactionLeavesTheCatalogAsItWas) {
  const std::string old_path = book("old.zip");
  registered(old_path);
  add_history(old_path + "|vol1");
  const std::string new_path = (dir_ / "books" / "new.zip").string();
  fs::rename(old_path, new_path);
  // The alias is the last write of a registration: by then the history was re-keyed and the record moved.
  exec(
      "CREATE TEMP TRIGGER refuse_alias BEFORE INSERT ON archive_path_aliases "
      "BEGIN SELECT RAISE(ABORT,'injected failure'); END;");
  const std::vector<std::string> before = store_rows();

  Result<ArchiveIdentity> failed = register_archive(*db_, new_path);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("injected failure"), std::string::npos) << failed.error();
  EXPECT_EQ(store_rows(), before);
  EXPECT_FALSE(db_->conn().lock_or_exit()->in_transaction());

  // A new content fails the same way and leaves no analysis behind.
  Result<ArchiveIdentity> fresh =
      register_archive(*db_, book("other.zip", {{"x.png", png_header(300, 300)}}));
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(store_rows(), before);

  exec("DROP TRIGGER refuse_alias;");
  EXPECT_EQ(registered(new_path).record_id, 1);
}

TEST_F(IdentityStoreTest, ManifestNamesThatReadTheSameAreStoredOnceTheFirstWinning) {
  // "表紙.png" once in UTF-8 and once in Shift_JIS (whose "表" ends in the byte of "\"), and one entry stored
  // with a back-slash beside one with a slash: four records, two manifest names.
  const std::string shift_jis_cover = "\x95\x5C\x8E\x86.png";
  const std::string path = book("dup.zip", {{"表紙.png", png_header(800, 1200, 64)},
                                            {shift_jis_cover, png_header(800, 1200, 80)},
                                            {"dir\\x.png", png_header(640, 480)},
                                            {"dir/x.png", png_header(640, 480)}});
  const ArchiveIdentity identity = registered(path);
  ASSERT_EQ(identity.fingerprint.size(), 32u);
  EXPECT_EQ(texts("SELECT expected_entries FROM archive_analysis"),
            std::vector<std::string>{R"(["dir/x.png","表紙.png"])"});
  EXPECT_EQ(texts("SELECT entry_name FROM archive_entry_analysis ORDER BY entry_name"),
            (std::vector<std::string>{"dir/x.png", "表紙.png"}));

  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path);
  ASSERT_TRUE(session.ok());
  Result<ZipIndexView> view = session_view(**session);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ((*view)->entries.size(), 4u);
  EXPECT_EQ(analysis_manifest(**view), (std::vector<std::string>{"dir/x.png", "表紙.png"}));
}

TEST_F(IdentityStoreTest, OrphanHistoryIsLinkedAndTakesTheRegisteredSpelling) {
  const std::string path = book("Comic.zip");
  std::string other_case = path;
  other_case.replace(other_case.size() - 9, 5, "COMIC");
  add_history(other_case + "|ch1");  // re-keyed to the registered spelling
  add_history(other_case);           // dropped: the row under the registered spelling wins
  add_history(path);
  exec("UPDATE archive_reading_history SET has_ai_metadata=1");
  const ArchiveIdentity identity = registered(path);
  const std::string id = std::to_string(identity.record_id);
  EXPECT_EQ(
      texts(
          "SELECT archive_path||' '||archive_record_id||' '||ifnull(has_ai_metadata,'NULL')||' '||last_page "
          "FROM archive_reading_history ORDER BY archive_path"),
      (std::vector<std::string>{path + " " + id + " NULL " + std::to_string(path.size()),
                                path + "|ch1 " + id + " NULL " + std::to_string(path.size() + 4)}));
}

TEST_F(IdentityStoreTest, RestorePutsStoredResultsIntoTheSessionOnlyForACurrentIdentity) {
  const std::string path = book("a.zip");
  const ArchiveIdentity identity = registered(path);
  const std::string blob = encode_entry_result(EntrySnapshot{std::nullopt, MediaDimensions::of(800, 1200)});
  {
    auto conn = db_->conn().lock_or_exit();
    ASSERT_TRUE(conn->execute("UPDATE archive_entry_analysis SET result_blob=?1 WHERE entry_name='p1.png'",
                              catalog::Blob{blob})
                    .ok());
    // Plain JSON text is read as well as a frame.
    ASSERT_TRUE(conn->execute("UPDATE archive_entry_analysis SET result_blob=CAST(?1 AS BLOB) WHERE "
                              "entry_name='notes.txt'",
                              std::string("[null,null]"))
                    .ok());
  }
  ASSERT_TRUE(restore_archive_analysis(*db_, path, identity).ok());
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path);
  ASSERT_TRUE(session.ok());
  Result<std::size_t> restored = with_index(**session, [](ZipIndex& index) -> Result<std::size_t> {
    EXPECT_EQ(index.snapshots.at("p1.png")->dimensions, MediaDimensions::of(800, 1200));
    EXPECT_FALSE(index.snapshots.at("notes.txt")->dimensions.is_found());
    return index.snapshots.size();
  });
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, 2u);

  ASSERT_TRUE(invalidate_archive_analyses(*db_).ok());
  Status stale = restore_archive_analysis(*db_, path, identity);
  EXPECT_EQ(stale.error(), "ZIP analysis invalidated");

  const ArchiveIdentity fresh = registered(path);
  // A result that does not read is left out of the session, so that its entry is analysed again.
  exec("UPDATE archive_entry_analysis SET result_blob=x'c0ff' WHERE entry_name='p1.png'");
  ASSERT_TRUE(restore_archive_analysis(*db_, path, fresh).ok());
  Result<std::shared_ptr<ArchiveSession>> reopened = archive_cache_get(path);
  ASSERT_TRUE(reopened.ok());
  Result<std::size_t> left =
      with_index(**reopened, [](ZipIndex& index) -> Result<std::size_t> { return index.snapshots.size(); });
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(*left, 0u);
}

// Opening an archive again while its session is cached restores from the same analysis: the results the
// session holds stay the very objects it holds, and only those stored since (here by a copy of the archive
// analysed elsewhere) are read and added. A new analysis (a new epoch) replaces them all.
TEST_F(IdentityStoreTest, RestoringTheSameAnalysisAgainAddsOnlyWhatTheSessionLacks) {
  const std::string path = book("a.zip");
  const ArchiveIdentity identity = registered(path);
  const auto store = [&](const std::string& entry, std::uint32_t width) {
    const std::string blob = encode_entry_result(EntrySnapshot{std::nullopt, MediaDimensions::of(width, 1)});
    auto conn = db_->conn().lock_or_exit();
    ASSERT_TRUE(conn->execute("UPDATE archive_entry_analysis SET result_blob=?1 WHERE entry_name=?2",
                              catalog::Blob{blob}, entry)
                    .ok());
  };
  const auto held = [&]() {
    std::map<std::string, std::shared_ptr<const EntrySnapshot>> snapshots;
    Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path);
    EXPECT_TRUE(session.ok());
    if (!session.ok()) return snapshots;
    Status read = with_index(**session, [&](ZipIndex& index) -> Status {
      snapshots.insert(index.snapshots.begin(), index.snapshots.end());
      return {};
    });
    EXPECT_TRUE(read.ok()) << read.error();
    return snapshots;
  };

  store("p1.png", 10);
  ASSERT_TRUE(restore_archive_analysis(*db_, path, identity).ok());
  const auto first = held();
  ASSERT_EQ(first.size(), 1u);

  store("p2.png", 20);
  ASSERT_TRUE(restore_archive_analysis(*db_, path, identity).ok());
  const auto second = held();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second.at("p1.png"), first.at("p1.png"));
  EXPECT_EQ(second.at("p2.png")->dimensions, MediaDimensions::of(20, 1));

  ASSERT_TRUE(invalidate_archive_analyses(*db_).ok());
  const ArchiveIdentity fresh = registered(path);
  store("p1.png", 30);
  ASSERT_TRUE(restore_archive_analysis(*db_, path, fresh).ok());
  const auto renewed = held();
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed.at("p1.png")->dimensions, MediaDimensions::of(30, 1));
}

// The catalog moves on after the restore has read its results and before they are in the session: the
// restore is told, and the session holding them is dropped. The test holds the session's lock so that the
// restore waits there, and learns from the connection's statement trace that the results were read.
TEST_F(IdentityStoreTest, RestoreDropsResultsWhoseAnalysisWentStaleWhileTheyWereLoaded) {
  const std::string path = book("a.zip");
  const ArchiveIdentity identity = registered(path);
  exec("UPDATE archive_entry_analysis SET result_blob=CAST('[null,null]' AS BLOB) WHERE entry_name='p1.png'");
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session_view(**session).ok());

  struct ResultsRead {
    std::mutex lock;
    std::condition_variable seen;
    bool read = false;
  } results_read;
  const auto trace = [](unsigned, void* context, void*, void* sql) -> int {
    if (std::string_view(static_cast<const char*>(sql)).find("result_blob IS NOT NULL") !=
        std::string_view::npos) {
      auto* seen = static_cast<ResultsRead*>(context);
      std::lock_guard lock(seen->lock);
      seen->read = true;
      seen->seen.notify_all();
    }
    return 0;
  };
  sqlite3* handle = db_->conn().lock_or_exit()->handle();
  sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, trace, &results_read);

  std::unique_lock held((*session)->lock);
  std::optional<Status> restored;
  std::thread restoring([&] { restored = restore_archive_analysis(*db_, path, identity); });
  bool read = false;
  {
    std::unique_lock lock(results_read.lock);
    read = results_read.seen.wait_for(lock, std::chrono::seconds(30), [&] { return results_read.read; });
  }
  if (read) exec("UPDATE archive_analysis SET epoch=epoch+1");
  held.unlock();
  restoring.join();
  sqlite3_trace_v2(db_->conn().lock_or_exit()->handle(), 0, nullptr, nullptr);

  ASSERT_TRUE(read) << "the restore never read the stored results";
  ASSERT_TRUE(restored.has_value());
  ASSERT_FALSE(restored->ok());
  EXPECT_EQ(restored->error(), "ZIP analysis invalidated during restore");
  EXPECT_FALSE(archive_session_open(path));
}

TEST_F(IdentityStoreTest, InvalidationMakesEveryResultPendingAndKeepsEmptyManifestsComplete) {
  const std::string media = book("a.zip");
  add_history(media);
  registered(media);  // links the history row
  registered(book("docs.zip", {{"readme.pdf", "%PDF"}}));
  exec(
      "UPDATE archive_entry_analysis SET result_blob=x'00',has_ai=1; UPDATE archive_analysis SET complete=1;"
      "UPDATE archive_reading_history SET has_ai_metadata=1;");

  ASSERT_TRUE(invalidate_archive_analyses(*db_).ok());
  EXPECT_EQ(texts("SELECT expected_entries||' '||complete||' '||epoch FROM archive_analysis ORDER BY 1"),
            (std::vector<std::string>{R"(["notes.txt","p1.png","p2.png"] 0 1)", "[] 1 1"}));
  EXPECT_EQ(count("SELECT count(*) FROM archive_entry_analysis WHERE result_blob IS NOT NULL OR has_ai<>0"),
            0);
  EXPECT_EQ(texts("SELECT ifnull(has_ai_metadata,'NULL') FROM archive_reading_history"),
            std::vector<std::string>{"NULL"});
}

TEST_F(IdentityStoreTest,
       ReconciliationMovesAMovedCatalogArchiveAndPurgingTakesOnlyFilesGoneFromPresentFolders) {
  const std::string moved_from = book("moved.zip");
  const std::string deleted = book("deleted.zip", {{"d.png", png_header(500, 500)}});
  const std::string unreachable = book("gone_folder/far.zip", {{"f.png", png_header(600, 600)}});
  const ArchiveIdentity moved = registered(moved_from);
  registered(deleted);
  registered(unreachable);
  add_history(deleted + "|sub");
  add_history(moved_from);

  // The moved archive is in the catalog under its new path, as a scan would have added it.
  fs::create_directories(dir_ / "elsewhere");
  const std::string moved_to = (dir_ / "elsewhere" / "moved.zip").string();
  fs::rename(moved_from, moved_to);
  fs::remove(deleted);
  fs::remove_all(dir_ / "books" / "gone_folder");
  exec("INSERT INTO directories(path) VALUES('" + (dir_ / "elsewhere").string() + "');");
  exec(
      "INSERT INTO items(id,directory_id,file_name,extension,media_type,file_size,created_at,modified_at) "
      "SELECT 'x',id,'moved.zip','zip','archive'," +
      std::to_string(fs::file_size(moved_to)) + ",0,0 FROM directories;");

  Result<std::uint64_t> purged = purge_missing_archives(*db_);
  ASSERT_TRUE(purged.ok()) << purged.error();
  EXPECT_EQ(*purged, 1u);
  EXPECT_EQ(texts("SELECT id||' '||path||' '||(missing_since IS NOT NULL) FROM archive_records ORDER BY id"),
            (std::vector<std::string>{std::to_string(moved.record_id) + " " + moved_to + " 0",
                                      "3 " + unreachable + " 1"}));
  EXPECT_EQ(texts("SELECT archive_path FROM archive_reading_history"), std::vector<std::string>{moved_to});
  // The deleted archive's content went with it; the others stay.
  EXPECT_EQ(count("SELECT count(*) FROM archive_analysis"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM archive_path_aliases WHERE record_id=2"), 0);

  // Purging a path that never had a record deletes only what is keyed by it.
  add_history("/no/record.zip|x");
  ASSERT_TRUE(catalog::purge_archive_record(*db_, "/no/record.zip").ok());
  EXPECT_EQ(texts("SELECT archive_path FROM archive_reading_history"), std::vector<std::string>{moved_to});
}

}  // namespace
}  // namespace lorvane::archive
