// Fingerprints and entry identities, the choice and order of cover candidates, entry and cover targets,
// preview names and get_archive_preview_by_id, on archives written by the tests.
#include "archive/covers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "archive/support/zip_writer.h"
#include "commands/dispatcher.h"
#include "common/md5.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_writer::Entry;
using zip_writer::png_header;
using zip_writer::write_zip;

// Checks cover selection end to end: a test writes a ZIP into its own temporary directory, then
// hands the path to the functions under test, which find or open a cached session for it. Because
// sessions are shared by path, a change made to one is met by later calls on that path until the
// file itself changes, and two tests depend on that order. The last test goes through the command
// dispatcher instead of calling the archive code directly. Page names are zero-padded so that
// their text order is also their number order.
std::string page(int i) {
  return "p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
}

// GoogleTest builds a new fixture for each test, so archives in dir_ cannot collide between tests,
// even under equal names.
class CoversTest : public ::testing::Test {
 protected:
  // Entries are written in the order given, which lets a test tell the archive's own order from a
  // sorted one.
  std::string archive(std::string_view name, const std::vector<Entry>& entries) {
    const fs::path path = dir_ / name;
    write_zip(path, entries);
    return path.string();
  }

  // Turns a failure of either step into an exception, which GoogleTest reports as a failure of the
  // running test. The candidates are returned as a copy, so the caller holds nothing that belongs
  // to the session.
  CoverCandidates covers_of(const std::string& path) {
    Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(path);
    if (!session) throw std::runtime_error(session.error());
    Result<std::shared_ptr<const CoverCandidates>> covers = build_cover_candidates(**session);
    if (!covers) throw std::runtime_error(covers.error());
    return **covers;
  }

  test::TempDir dir_;
};

// Five pictures found large end the probing. Pages 6 to 40 carry 10x10 headers, so reading one of
// them would move that page to the end and break the expected order p01 to p40.
TEST_F(CoversTest, LargePicturesKeepTheirOrderAndOnlyTheFirstFiveAreProbed) {
  std::vector<Entry> entries;
  std::vector<std::string> expected;
  for (int i = 1; i <= 40; ++i) {
    // From the sixth on, headers that would be small if anyone read them: they must stay unprobed.
    entries.push_back({page(i), i <= 5 ? png_header(800, 1200) : png_header(10, 10)});
    expected.push_back(page(i));
  }
  const CoverCandidates covers = covers_of(archive("large.zip", entries));
  EXPECT_EQ(covers.names, expected);
  EXPECT_EQ(covers.cover_type, kCoverImage);
}

// Here no large picture turns up, so probing stops at its other limit, thirty pictures. Page 31
// has a tiny header too, but since it is not read the page counts as a normal picture and leads
// the list.
TEST_F(CoversTest, ThirtyIconsGoLastAndTheThirtyFirstPictureIsUnprobed) {
  std::vector<Entry> entries;
  for (int i = 1; i <= 30; ++i) entries.push_back({page(i), png_header(100, 100)});
  entries.push_back({page(31), png_header(10, 10)});  // not probed, so not found small
  entries.push_back({"zclip.mp4", "video"});
  const CoverCandidates covers = covers_of(archive("icons.zip", entries));
  // 32 names are 30 icons, the unprobed picture and the video. Index 0 is p31, index 1 the video,
  // and indexes 2 to 31 are the icons in their own order.
  ASSERT_EQ(covers.names.size(), 32u);
  EXPECT_EQ(covers.names[0], page(31));
  EXPECT_EQ(covers.names[1], "zclip.mp4");
  EXPECT_EQ(covers.names[2], page(1));
  EXPECT_EQ(covers.names[31], page(30));
  EXPECT_EQ(covers.cover_type, kCoverImage);
}

TEST_F(CoversTest, SmallPicturesAreJudgedByTheirHeaderOrTheirDeclaredSize) {
  struct Case {
    std::uint32_t width, height;
    bool small;
  };
  // The cases fit this rule: a picture is small if one side is under 120 or both are under 150. So
  // 140x140 is small, 140x200 is not, and 120x150 sits just outside both limits.
  for (const Case& c : {Case{140, 200, false}, Case{140, 140, true}, Case{119, 4000, true},
                        Case{4000, 119, true}, Case{150, 150, false}, Case{120, 150, false}}) {
    EXPECT_EQ(is_small_cover(MediaDimensions::of(c.width, c.height), 0), c.small)
        << c.width << "x" << c.height;
  }
  // Without dimensions the declared size decides, and 2,048 bytes is the first size that is not
  // small.
  EXPECT_TRUE(is_small_cover({}, 2047));
  EXPECT_FALSE(is_small_cover({}, 2048));

  // Unreadable headers: the 2,000-byte picture is small and goes after the 2,048-byte one and the video.
  const CoverCandidates covers = covers_of(archive(
      "garbage.zip", {{"a.png", std::string(2000, 'g')}, {"b.png", std::string(2048, 'g')}, {"c.mp4", "v"}}));
  EXPECT_EQ(covers.names, (std::vector<std::string>{"b.png", "c.mp4", "a.png"}));
  EXPECT_EQ(covers.cover_type, kCoverImage);
}

TEST_F(CoversTest, TheCoverTypeFollowsWhatTheArchiveHolds) {
  struct Case {
    const char* archive;
    std::vector<Entry> entries;
    std::uint8_t cover_type;
    std::uint64_t media_count;
  };
  // In small.zip the video outranks the small picture, yet in only_small.zip the same picture is
  // still an image cover because nothing better exists. Audio outranks text. A PDF is not counted
  // as media, so text.zip has two entries but a count of 1.
  const std::vector<Case> cases = {
      {"small.zip", {{"a.png", png_header(50, 50)}, {"b.mp4", "v"}}, kCoverVideo, 2},
      {"only_small.zip", {{"a.png", png_header(50, 50)}}, kCoverImage, 1},
      {"audio.zip", {{"a.mp3", "a"}, {"b.txt", "t"}}, kCoverAudio, 2},
      {"text.zip", {{"b.txt", "t"}, {"c.pdf", "p"}}, kCoverText, 1},
      {"none.zip", {{"c.pdf", "p"}}, kCoverNone, 0},
  };
  for (const Case& c : cases) {
    const std::string path = archive(c.archive, c.entries);
    Result<ArchiveCoverInfo> info = archive_cover_info(path);
    // Must stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(info.ok()) << c.archive << ": " << info.error();
    EXPECT_EQ(info->cover_type, c.cover_type) << c.archive;
    EXPECT_EQ(info->entry_count, c.media_count) << c.archive;
  }
  EXPECT_NE(archive_cover_info((dir_ / "missing.zip").string()).error().find("No such file"),
            std::string::npos);
}

TEST_F(CoversTest, TargetsAreFoundByExactNameOrByCoverIndex) {
  const std::string path = archive(
      "t.zip", {{"a/b.png", png_header(800, 800)}, {"x/y/z.png", png_header(800, 800)}, {"v.mp4", "video"}});
  // Keeps two outcomes apart: a failed lookup throws, while a target that does not exist comes
  // back as an empty optional.
  const auto target = [&](std::optional<std::string> name, bool by_cover, std::uint64_t index) {
    Result<std::optional<ArchiveEntryRef>> found = resolve_archive_target(path, name, by_cover, index);
    if (!found) throw std::runtime_error(found.error());
    return *found;
  };
  // A name written with backslashes finds the entry stored with slashes, and the result carries
  // the stored spelling. A name mixing both, as in x\y/z.png below, matches nothing.
  std::optional<ArchiveEntryRef> by_backslash = target("a\\b.png", false, 0);
  ASSERT_TRUE(by_backslash.has_value());
  EXPECT_EQ(by_backslash->name, "a/b.png");
  EXPECT_EQ(by_backslash->size, png_header(800, 800).size());
  EXPECT_FALSE(target("x\\y/z.png", false, 0).has_value());
  EXPECT_TRUE(target("x/y/z.png", false, 0).has_value());
  EXPECT_FALSE(target(std::nullopt, false, 0).has_value());
  EXPECT_FALSE(target("nope.png", false, 0).has_value());

  // Cover order: the pictures (shallow first), then the video.
  EXPECT_EQ(target(std::nullopt, true, 0)->name, "a/b.png");
  EXPECT_EQ(target(std::nullopt, true, 2)->name, "v.mp4");
  // Three candidates use indexes 0 to 2, so 3 is past the end and gives an empty result, not an
  // error.
  EXPECT_FALSE(target(std::nullopt, true, 3).has_value());

  // A stored cover's entry is taken before the candidates.
  std::shared_ptr<ArchiveSession> session = *archive_cache_get(path);
  {
    std::lock_guard lock(session->cover_names_lock);
    // Index 0 would otherwise give a/b.png, so an answer of v.mp4 can come only from this map. The
    // enclosing block releases the lock before the lookups below run.
    session->cover_names[0] = "v.mp4";
  }
  EXPECT_EQ(target(std::nullopt, true, 0)->name, "v.mp4");
  EXPECT_EQ(target(std::nullopt, true, 0)->session, session);

  // The name planted above lives in the old session alone, so once the file has changed, index 0
  // falls back to the first candidate.
  zip_writer::touch(path);
  // The stale session is gone; the next lookup opens the changed archive afresh.
  EXPECT_EQ(target(std::nullopt, true, 0)->name, "a/b.png");
}

TEST_F(CoversTest, TheFingerprintDependsOnlyOnNamesChecksumsAndSizes) {
  // The third name holds a control character, a quote and a backslash, so the fingerprint text has
  // to escape all three.
  const std::vector<Entry> entries = {{"b.png", "bbb"}, {"a.png", "aa"}, {"dir/\x01\"q\\.txt", "t"}};
  const std::string one = archive("one.zip", entries);
  fs::create_directories(dir_ / "elsewhere");
  // Same entries in another order, under another path: neither may affect the fingerprint.
  const std::string moved = archive("elsewhere/two.zip", {entries[2], entries[0], entries[1]});
  const std::string renamed = archive("three.zip", {{"c.png", "bbb"}, entries[1], entries[2]});

  Result<ArchiveFingerprint> first = archive_fingerprint(one);
  ASSERT_TRUE(first.ok()) << first.error();
  // The hashed text is a JSON array of name, CRC-32 in decimal and size, sorted by name. For
  // a.png, holding "aa", the element is ["a.png",126491095,2], and it comes first although b.png
  // was written first.
  const std::string text = "[[\"a.png\"," + std::to_string(0x078a19d7u) + ",2],[\"b.png\"," +
                           std::to_string(0x4065cf0du) + ",3],[\"dir/\\u0001\\\"q\\\\.txt\"," +
                           std::to_string(0x856a5aa8u) + ",1]]";
  EXPECT_EQ(first->fingerprint, md5_hex(text));
  EXPECT_EQ(archive_fingerprint(moved)->fingerprint, first->fingerprint);
  EXPECT_NE(archive_fingerprint(renamed)->fingerprint, first->fingerprint);

  std::shared_ptr<ArchiveSession> before = *archive_cache_get(one);
  // Taken before the file is touched, to be compared with the id of the same entry afterwards. The
  // contents stay equal, so the fingerprint holds while the id and the source version change.
  const std::uint64_t id_before = entry_id_hash(*before->source, 1, 0x078a19d7u, "a.png");
  EXPECT_NE(id_before & (1ull << 63), 0u);
  EXPECT_EQ(first->source_version, before->source->source_version());
  zip_writer::touch(one);
  Result<ArchiveFingerprint> touched = archive_fingerprint(one);
  ASSERT_TRUE(touched.ok());
  EXPECT_EQ(touched->fingerprint, first->fingerprint);
  EXPECT_NE(touched->source_version, first->source_version);
  std::shared_ptr<ArchiveSession> after = *archive_cache_get(one);
  EXPECT_NE(entry_id_hash(*after->source, 1, 0x078a19d7u, "a.png"), id_before);
}

TEST_F(CoversTest, PreviewNamesAreTheFirstFourPicturesInCoverOrder) {
  // The two 900x900 pictures come first, then the two small ones in their own order. The videos
  // rank between them as covers but are left out of the preview.
  const std::string mixed = archive("mixed.zip", {{"1.png", png_header(50, 50)},
                                                  {"2.png", png_header(900, 900)},
                                                  {"3.mp4", "v"},
                                                  {"4.mp4", "v"},
                                                  {"5.png", png_header(60, 60)},
                                                  {"6.mp4", "v"},
                                                  {"7.png", png_header(900, 900)}});
  EXPECT_EQ(*archive_preview_names(mixed), (std::vector<std::string>{"2.png", "7.png", "1.png", "5.png"}));
  // One-byte pictures have no readable header and are small by size, so the video would be the
  // first cover here. It still does not appear among the names.
  EXPECT_EQ(*archive_preview_names(archive("two.zip", {{"a.png", "x"}, {"b.mp4", "v"}, {"c.png", "y"}})),
            (std::vector<std::string>{"a.png", "c.png"}));
  EXPECT_TRUE(archive_preview_names(archive("videos.zip", {{"a.mp4", "v"}}))->empty());
}

TEST_F(CoversTest, GetArchivePreviewByIdResolvesTheIdAndAnswersTheNames) {
  const std::string path = archive("p.zip", {{"a.png", png_header(900, 900)}, {"b.mp4", "v"}});
  commands::AppState state;
  // The three ids cover three outcomes: a readable archive, a path whose file does not exist, and
  // an id that resolves to nothing. The lambda captures by reference, so path must outlive state's
  // use of it.
  state.resolve_temp_item_path = [&](const std::string& id) -> std::optional<std::string> {
    if (id == "known") return path;
    if (id == "gone") return (dir_ / "gone.zip").string();
    return std::nullopt;
  };
  const commands::CommandTable table = app::build_command_table();
  const commands::Dispatcher dispatcher(table, state);
  commands::Reply reply =
      test::call_command(dispatcher, "get_archive_preview_by_id", R"({"archiveId":"known"})");
  ASSERT_FALSE(reply.is_error()) << reply.body();
  EXPECT_EQ(reply.body(), R"(["a.png"])");
  commands::Reply unknown =
      test::call_command(dispatcher, "get_archive_preview_by_id", R"({"archiveId":"x1"})");
  EXPECT_TRUE(unknown.is_error());
  // The error body is the plain message, not a JSON string.
  EXPECT_EQ(unknown.body(), "Item is no longer registered: x1");
  commands::Reply gone =
      test::call_command(dispatcher, "get_archive_preview_by_id", R"({"archiveId":"gone"})");
  EXPECT_TRUE(gone.is_error());
  EXPECT_NE(gone.body().find("No such file"), std::string::npos) << gone.body();
}

}  // namespace
}  // namespace lorvane::archive
