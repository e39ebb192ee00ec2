// The entry listing of an archive: skip rules, natural order, item fields, entry times, pixel sizes and
// analysis levels from the session's snapshots; and the ZIP format's operations.
#include "archive/entry_listing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "archive/archive_format.h"
#include "archive/sessions.h"
#include "archive/snapshots.h"
#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "common/md5.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

using zip_writer::png_header;
using zip_writer::write_zip;

// Checks what a listing reports for ZIPs written on the spot, plus one prepared fixture for sizes
// too large to write. The fixture's zip() writes an archive and list() turns it into items, which
// tests then look up by entry name. Tests of parse results first plant snapshots in the cached
// session with restore_zip_analysis, then list the same path, so the listing must meet that very
// session. The DOS time conversion is checked on its own, without an archive.
std::vector<std::string> entry_names(const std::vector<MediaItem>& items) {
  std::vector<std::string> names;
  for (const MediaItem& item : items) names.push_back(item.archive_entry.value_or("<none>"));
  return names;
}

// Returns a pointer into the vector, valid only as long as the caller's vector is. An item without
// an archive entry compares unequal to any name, and a missing name gives null.
const MediaItem* find_item(const std::vector<MediaItem>& items, std::string_view name) {
  for (const MediaItem& item : items)
    if (item.archive_entry == name) return &item;
  return nullptr;
}

class EntryListingTest : public ::testing::Test {
 protected:
  // A second archive within one test needs its own name, since the default would write to the same
  // path again.
  std::string zip(const std::vector<zip_writer::Entry>& entries, std::string_view name = "a.zip") {
    const std::string path = (dir_ / name).string();
    write_zip(path, entries);
    return path;
  }

  // A failed listing is recorded but the test goes on with an empty vector, so tests check the
  // size or the pointer before they rely on an item.
  std::vector<MediaItem> list(const std::string& path) {
    Result<std::vector<MediaItem>> items = list_archive_items(path);
    EXPECT_TRUE(items.ok()) << items.error();
    return items.ok() ? std::move(items).value() : std::vector<MediaItem>{};
  }

  test::TempDir dir_;
};

TEST_F(EntryListingTest, ListsMediaEntriesOnlyInNaturalOrderWithTheirFields) {
  // Of twelve entries six survive. Left out are the directory a/, everything under __MACOSX, names
  // starting with ._ at any depth, the PDF, and locked.png, whose flag bit 0 marks it as encrypted
  // in the ZIP format.
  const std::string path = zip({{"song.flac", "flac"},
                                {"a/", ""},
                                {"page10.png", "p"},
                                {"a/01.jpg", "jpeg bytes"},
                                {"__MACOSX/a/._01.jpg", "fork"},
                                {"a/._02.jpg", "fork"},
                                {"._top.png", "fork"},
                                {"readme.pdf", "pdf"},
                                {"locked.png", "secret", 0x5021, 0, 0x0001},
                                {"notes.txt", "text"},
                                {"page2.png", "p"},
                                {"dir\\Sub.TXT", "text"}});
  const std::vector<MediaItem> items = list(path);
  // Natural order compares digit runs as numbers, so page2 comes before page10, where plain text
  // order would reverse them.
  EXPECT_EQ(entry_names(items), (std::vector<std::string>{"a/01.jpg", "dir\\Sub.TXT", "notes.txt",
                                                          "page2.png", "page10.png", "song.flac"}));

  const MediaItem* jpeg = find_item(items, "a/01.jpg");
  ASSERT_NE(jpeg, nullptr);
  // An item's path is the archive path, a colon and the entry name, and its id is the MD5 of that
  // text. Changing either part of the text changes the id.
  EXPECT_EQ(jpeg->path, path + ":a/01.jpg");
  EXPECT_EQ(jpeg->id, md5_hex(path + ":a/01.jpg"));
  EXPECT_EQ(jpeg->file_name, "01.jpg");
  EXPECT_EQ(jpeg->directory, "a");
  EXPECT_EQ(jpeg->directory_id, std::nullopt);
  EXPECT_EQ(jpeg->extension, "jpg");
  EXPECT_EQ(jpeg->media_type, MediaType::Image);
  EXPECT_EQ(jpeg->file_size, 10u);
  // With no parse result in the session the level is kSizeKnown, even though these ten bytes hold
  // no picture header.
  EXPECT_EQ(jpeg->has_metadata, kSizeKnown);
  EXPECT_EQ(jpeg->metadata, std::nullopt);
  EXPECT_EQ(jpeg->archive_path, path);
  EXPECT_EQ(jpeg->item_count, std::nullopt);
  EXPECT_EQ(jpeg->archive_cover_type, std::nullopt);

  const MediaItem* sub = find_item(items, "dir\\Sub.TXT");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->file_name, "Sub.TXT");
  EXPECT_EQ(sub->directory, "dir");  // separators as written
  // The extension is lowered while the file name keeps its case. The backslash counts as a
  // separator when the name is split.
  EXPECT_EQ(sub->extension, "txt");
  EXPECT_EQ(sub->media_type, MediaType::Text);
  // An entry at the top of the archive has an empty directory, not a missing one.
  EXPECT_EQ(find_item(items, "notes.txt")->directory, "");
  EXPECT_EQ(find_item(items, "song.flac")->media_type, MediaType::Audio);
}

TEST_F(EntryListingTest, EntriesDeclaringMoreThanADoubleHoldsExactlyAreLeftOut) {
  const std::vector<MediaItem> items = list(zip_fixtures::zip_fixture("declared_sizes.zip").string());
  EXPECT_EQ(entry_names(items), (std::vector<std::string>{"largest_exact.txt", "small.txt"}));
  const MediaItem* largest = find_item(items, "largest_exact.txt");
  ASSERT_NE(largest, nullptr);
  // 2^53 - 1, that is 9007199254740991, is the largest value up to which a double represents each
  // integer exactly. An entry declaring more is dropped instead of being listed with a rounded
  // size.
  EXPECT_EQ(largest->file_size, (1ull << 53) - 1);
  // The fixture file outlives this test, unlike those in dir_, so its session is dropped from the
  // cache here.
  invalidate_archive_cache(std::nullopt);
}

TEST_F(EntryListingTest, NamesNaturalOrderCallsEqualKeepTheirDirectoryOrder) {
  // B.png and b.png are equal when case is ignored, so their order has to come from the archive. A
  // sort that is not stable could swap them.
  const std::string path = zip({{"B.png", "1"}, {"b.png", "2"}, {"a.png", "3"}});
  const std::vector<MediaItem> items = list(path);
  EXPECT_EQ(entry_names(items), (std::vector<std::string>{"a.png", "B.png", "b.png"}));
}

TEST(DosDateTime, ConvertsValidFieldsAsUtcAndRefusesTheRest) {
  // Packs a DOS date: years since 1980 from bit 9, the month from bit 5, the day below. 2000-02-29
  // becomes 20*512 + 2*32 + 29 = 10333.
  const auto date = [](unsigned y, unsigned m, unsigned d) {
    return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d);
  };
  // Seconds are stored in units of two, so a value of 5 means 10 seconds and 29 means 58. The
  // value 30 would be 60 seconds and must be refused, though it fits in its five bits.
  const auto time = [](unsigned h, unsigned m, unsigned half_seconds) {
    return static_cast<std::uint16_t>((h << 11) | (m << 5) | half_seconds);
  };
  // The valid rows are the first and last dates the format can hold and a leap day. The last,
  // 4354819198, no longer fits in 32 bits, so the result needs a 64-bit type. The other rows each
  // break one field.
  struct Case {
    std::uint16_t date, time;
    std::optional<std::int64_t> unix;
  } cases[] = {
      {date(1980, 1, 1), time(0, 0, 0), 315532800},
      {date(2107, 12, 31), time(23, 59, 29), 4354819198},
      {date(2000, 2, 29), time(12, 30, 5), 951827410},
      {date(2100, 2, 29), 0, std::nullopt},  // 2100 is no leap year
      {date(2021, 4, 31), 0, std::nullopt},
      {0, 0, std::nullopt},  // month 0
      {date(2021, 13, 1), 0, std::nullopt},
      {date(2021, 1, 0), 0, std::nullopt},
      {date(2021, 1, 1), time(24, 0, 0), std::nullopt},
      {date(2021, 1, 1), time(0, 60, 0), std::nullopt},
      {date(2021, 1, 1), time(0, 0, 30), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_datetime_to_unix(c.date, c.time), c.unix) << c.date << " " << c.time;
  }
}

TEST_F(EntryListingTest, AnEntryWithoutAValidDosTimeTakesTheArchiveFilesTime) {
  // 0x5021 is 40*512 + 1*32 + 1, that is 2020-01-01. A date of 0 has month 0, which is invalid, so
  // undated.png has to fall back to the file's time.
  const std::string path = zip({{"dated.png", "x", 0x5021, 0x0000}, {"undated.png", "x", 0, 0}});
  const struct timespec times[2] = {{1'600'000'000, 700'000'000}, {1'600'000'000, 700'000'000}};
  // Set after the archive is written and before it is listed; writing it later would replace this
  // time with the current one.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const std::vector<MediaItem> items = list(path);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].created_at, 1577836800);  // 2020-01-01
  EXPECT_EQ(items[1].created_at, 1600000000);  // rounded down
  EXPECT_EQ(items[1].modified_at, 1600000000);
}

TEST_F(EntryListingTest, SizesAndLevelsComeFromSnapshotsElseFromAProbeOfImagesAndVideos) {
  // The entries separate the sources of a size: a header alone, a snapshot alone, a snapshot
  // without a size, neither, and an audio entry whose bytes would pass as a picture.
  const std::string path = zip({{"probed.png", png_header(300, 200)},
                                {"known.png", "not a picture at all"},
                                {"parsed.png", png_header(10, 10)},
                                {"unknown.png", "no header"},
                                {"song.mp3", png_header(50, 50)}});
  AiMetadata found;
  found.tool_type = "sdwebui";
  found.positive_prompt = "a cat";
  std::shared_ptr<ArchiveSession> session = *archive_cache_get(path);
  // The results are given with the version of the source now open, which ties them to this state
  // of the file. known.png gets metadata and a size; parsed.png gets a result with neither.
  ASSERT_TRUE(restore_zip_analysis(path, session->source->source_version(),
                                   {{"known.png", EntrySnapshot{found, MediaDimensions::of(640, 480)}},
                                    {"parsed.png", EntrySnapshot{std::nullopt, MediaDimensions{}}}},
                                   true));
  const std::vector<MediaItem> items = list(path);
  ASSERT_EQ(items.size(), 5u);

  const MediaItem* known = find_item(items, "known.png");
  EXPECT_EQ(known->width, 640u);  // the snapshot's size; the bytes hold none
  EXPECT_EQ(known->height, 480u);
  EXPECT_EQ(known->has_metadata, kMetadataStored);
  EXPECT_EQ(known->metadata, found);

  const MediaItem* parsed = find_item(items, "parsed.png");
  // A snapshot without metadata still records that the entry was parsed, which is a different
  // level from an entry with no snapshot.
  EXPECT_EQ(parsed->has_metadata, kParsedWithoutMetadata);
  EXPECT_EQ(parsed->metadata, std::nullopt);
  EXPECT_EQ(parsed->width, 10u);  // no size in the snapshot: probed

  const MediaItem* probed = find_item(items, "probed.png");
  EXPECT_EQ(probed->has_metadata, kSizeKnown);
  EXPECT_EQ(probed->width, 300u);
  EXPECT_EQ(probed->height, 200u);
  // A probe that finds no header leaves the width unset, not zero.
  EXPECT_EQ(find_item(items, "unknown.png")->width, std::nullopt);
  EXPECT_EQ(find_item(items, "song.mp3")->width, std::nullopt);  // audio is never probed

  // Written entry by entry, the listing is byte for byte the JSON of its items.
  Result<ArchiveListing> listing = list_archive_entries(path);
  ASSERT_TRUE(listing.ok()) << listing.error();
  // Two separate writers produce this JSON, so a field changed in one has to change in the other
  // too.
  EXPECT_EQ(json::to_text(*listing), media_items_json(items));

  // The sizes learnt are left in the session for the archive-asset handler.
  Result<std::size_t> kept = with_index(*session, [](ZipIndex& index) -> Result<std::size_t> {
    // at() throws if the name is absent, so a size that was not kept fails the test here.
    EXPECT_EQ(index.dimensions.at("probed.png"), std::pair(300u, 200u));
    EXPECT_EQ(index.dimensions.at("known.png"), std::pair(640u, 480u));
    return index.dimensions.size();
  });
  ASSERT_TRUE(kept.ok()) << kept.error();
  // The three are known.png, parsed.png and probed.png. An entry whose size could not be learnt,
  // or was not looked for, leaves no record.
  EXPECT_EQ(*kept, 3u);
}

// A listing holds the session's parse results themselves, not copies of their metadata, and keeps them
// when the session's results are replaced after it was made.
TEST_F(EntryListingTest, AListingSharesTheSessionsResults) {
  const std::string path = zip({{"a.png", png_header(4, 4)}, {"b.png", png_header(4, 4)}});
  AiMetadata found;
  found.tool_type = "comfyui";
  found.raw_workflow_json = std::string(4096, 'w');
  std::shared_ptr<ArchiveSession> session = *archive_cache_get(path);
  const std::uint64_t version = session->source->source_version();
  ASSERT_TRUE(restore_zip_analysis(path, version, {{"a.png", EntrySnapshot{found, {}}}}, true));
  // The raw pointer is for comparing identity only: the session may drop the snapshot once its
  // results are replaced. Null stands both for no snapshot and for a failed index.
  const auto held = [&](const std::string& name) {
    Result<const EntrySnapshot*> snapshot =
        with_index(*session, [&](ZipIndex& index) -> Result<const EntrySnapshot*> {
          return find_snapshot(index.snapshots, name);
        });
    return snapshot.ok() ? *snapshot : nullptr;
  };

  Result<ArchiveListing> listing = list_archive_entries(path);
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->entries.size(), 2u);
  // Without this check the next line could pass with null on both sides.
  EXPECT_NE(held("a.png"), nullptr);
  EXPECT_EQ(listing->entries[0].snapshot, held("a.png"));
  EXPECT_EQ(listing->entries[1].snapshot, nullptr);

  // The new set replaces the old one whole, so a.png, which it does not name, loses its snapshot
  // in the session. The listing made earlier must still keep the old result alive.
  ASSERT_TRUE(restore_zip_analysis(path, version, {{"b.png", EntrySnapshot{}}}, true));
  EXPECT_EQ(held("a.png"), nullptr);
  ASSERT_NE(listing->entries[0].snapshot, nullptr);
  EXPECT_EQ(listing->entries[0].snapshot->metadata, found);
}

// The room reserved for an opening's answer holds it, metadata and all, so that a large answer is written
// into one buffer instead of leaving each smaller one it outgrew on the heap.
TEST_F(EntryListingTest, TheAnswersEstimateHoldsItsJson) {
  std::string workflow = "{\"nodes\":[";
  // Each repeated piece ends with a comma, so the empty object appended after the loop is needed
  // to close the array as valid JSON.
  while (workflow.size() < 20000)
    workflow +=
        "{\"id\":4,\"type\":\"CheckpointLoaderSimple\",\"pos\":[26,474],\"size\":{\"0\":315,"
        "\"1\":98},\"flags\":{},\"outputs\":[{\"name\":\"MODEL\",\"type\":\"MODEL\",\"links\":[1]}]},";
  workflow += "{}]}";
  AiMetadata full;
  full.tool_type = "comfyui";
  // The quotes and the line break take two bytes each once escaped, and so does each quote in the
  // workflow when it is written as a JSON string. An estimate from the raw lengths alone would
  // come out too low.
  full.positive_prompt = "masterpiece, a cat on a \"red\" chair\nline two";
  full.negative_prompt = "blurry";
  full.model_name = "model.safetensors";
  full.loras = {{"detail", 0.5f}, {"style", 1.0f}};
  full.seed = 1234567890123;
  full.steps = 20;
  full.sampler = "euler";
  full.cfg_scale = 7.5f;
  full.raw_workflow_json = workflow;
  full.tags = {"masterpiece", "a cat on a red chair", "line two"};
  AiMetadata parameters;
  parameters.tool_type = "sdwebui";
  parameters.raw_parameters_text = "a cat\nNegative prompt: dog\nSteps: 20, Sampler: Euler a, CFG scale: 7";

  const struct {
    std::string_view label;
    std::optional<AiMetadata> metadata;
  } cases[] = {{"no metadata", std::nullopt}, {"a workflow", full}, {"parameters", parameters}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path =
        zip({{"a.png", png_header(4, 4)}, {"b.png", png_header(4, 4)}}, std::string(c.label) + ".zip");
    std::shared_ptr<ArchiveSession> session = *archive_cache_get(path);
    // Both entries carry the metadata, so its cost counts twice. One has its size from the
    // snapshot and the other gets it from a probe.
    ASSERT_TRUE(restore_zip_analysis(path, session->source->source_version(),
                                     {{"a.png", EntrySnapshot{c.metadata, MediaDimensions::of(4, 4)}},
                                      {"b.png", EntrySnapshot{c.metadata, {}}}},
                                     true));
    Result<ArchiveListing> listing = list_archive_entries(path);
    ASSERT_TRUE(listing.ok()) << listing.error();
    const std::size_t written = json::to_text(*listing).size();
    // The lower bound means a buffer reserved from the estimate need not grow; the upper one keeps
    // it from taking more than twice the room. For an answer of 1,000 bytes the estimate must lie
    // between 1,000 and 2,000.
    EXPECT_GE(listing_json_estimate(*listing), written);
    EXPECT_LE(listing_json_estimate(*listing), 2 * written);
  }
}

TEST_F(EntryListingTest, IdsFollowThePathTextAsGiven) {
  const std::string path = zip({{"p.png", "x"}});
  // Names the same file with an extra "." in the path. The text is not normalised, so the ids
  // differ and each item shows the path its caller gave.
  const std::string other = (dir_.path() / "." / "a.zip").string();
  const std::vector<MediaItem> direct = list(path);
  const std::vector<MediaItem> dotted = list(other);
  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(dotted.size(), 1u);
  EXPECT_NE(direct[0].id, dotted[0].id);
  EXPECT_EQ(dotted[0].id, md5_hex(other + ":p.png"));
  EXPECT_EQ(dotted[0].archive_path, other);

  // A path that is no UTF-8 is shown with replacement characters.
  const std::string odd = zip({{"p.png", "x"}}, "b\xff.zip");
  const std::vector<MediaItem> replaced = list(odd);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].archive_path, (dir_ / "b\xEF\xBF\xBD.zip").string());
}

TEST_F(EntryListingTest, AMissingOrDamagedArchiveFailsWithTheSessionsText) {
  // A missing file is reported with the system's text, a damaged one with a prefix of its own. For
  // the latter only the prefix is fixed, not the detail after it.
  EXPECT_EQ(list_archive_items((dir_ / "gone.zip").string()).error(),
            "No such file or directory (os error 2)");
  const std::string junk = dir_.write("junk.zip", "not a zip").string();
  EXPECT_TRUE(list_archive_items(junk).error().starts_with("Invalid zip archive: "))
      << list_archive_items(junk).error();
}

TEST_F(EntryListingTest, TheZipFormatAnswersForZipNamesOnly) {
  // The format is chosen by the last extension, without regard to case: .cbz and .zip.bak get
  // null, .ZIP gets the ZIP format.
  EXPECT_EQ(archive_format_for("/x/a.cbz"), nullptr);
  EXPECT_EQ(archive_format_for("/x/a.zip.bak"), nullptr);
  const ArchiveFormat* format = archive_format_for("/x/A.ZIP");
  ASSERT_NE(format, nullptr);

  const std::string path = zip({{"big.png", png_header(800, 600)}, {"notes.txt", "t"}, {"x.bin", "?"}});
  // x.bin is not media, so both the listing and the count give 2 for three entries.
  EXPECT_EQ(format->list_archive_items(path)->size(), 2u);
  EXPECT_EQ(*format->archive_media_count(path), 2u);
  EXPECT_EQ(format->archive_cover_info(path)->cover_type, kCoverImage);
  EXPECT_EQ(*format->read_archive_entry_by_name(path, "notes.txt"), "t");
  // The outer Result tells of a failed read, the optional of an index without a cover, and the
  // pair holds the entry name and its bytes.
  Result<std::optional<std::pair<std::string, std::string>>> cover =
      format->read_archive_cover_by_index(path, 0);
  ASSERT_TRUE(cover.ok()) << cover.error();
  ASSERT_TRUE(cover->has_value());
  EXPECT_EQ((*cover)->first, "big.png");
  EXPECT_EQ((*cover)->second, png_header(800, 600));
  // A text is listed but is no cover candidate beside a picture, so index 1 is already past the
  // end. That is an empty answer, not an error.
  EXPECT_EQ(*format->read_archive_cover_by_index(path, 1), std::nullopt);
}

}  // namespace
}  // namespace lorvane::archive
