// Entry names: the decoding of raw name bytes, extensions, the name predicates and the media-list order.
#include "archive/zip_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "archive/support/zip_fixtures.h"

namespace lorvane::archive {
namespace {

using zip_fixtures::open_reader;
using zip_fixtures::zip_fixture;

TEST(DecodeZipName, ReadsTheBytesNotTheFlag) {
  // The records of names.zip in order, then the one of utf8_flag.zip.
  const std::string expected[] = {
      "表紙.jpg",                          // Shift_JIS without the flag, not code page 437
      "日本語.png",                        // valid UTF-8 without the flag stays as it is
      "\uFEFFbom.txt",                     // valid UTF-8 keeps its mark
      "u16.png",                           // FF FE and UTF-16LE
      "漫画/01.jpg",                       // FE FF and UTF-16BE
      std::string("\u00A0\u25A0a\0b", 8),  // an odd byte after FF FE: the reader's code page 437
      "\u00FC.png",                        // a lead byte of Shift_JIS before "." : code page 437
      "\uFFFD.png",                        // the same bytes with the flag: the reader's lossy UTF-8
      "\u2229\u2557\u2510\u00A0.txt",      // invalid UTF-8 after the UTF-8 mark: code page 437
  };
  const ZipReader reader = open_reader(zip_fixture("names.zip"));
  ASSERT_EQ(reader.record_count(), std::size(expected));
  for (std::size_t i = 0; i < reader.record_count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decode_zip_name(reader.record(i)), expected[i]);
  }
  const ZipReader flagged = open_reader(zip_fixture("utf8_flag.zip"));
  ASSERT_EQ(flagged.record_count(), 1u);
  EXPECT_TRUE(flagged.record(0).utf8_flag());
  EXPECT_EQ(decode_zip_name(flagged.record(0)), "漫画/ページ01.jpg");
}

TEST(EntryNames, ExtensionsFollowTheFinalComponentUnderBothSeparators) {
  struct Case {
    std::string_view name;
    std::optional<std::string> extension;
    bool jpeg;
  };
  const Case cases[] = {
      {"x.JPEG", "jpeg", true},       {"a/b/IMG.Jpg", "jpg", true},       {".jpg", std::nullopt, false},
      {"x.jpe", "jpe", false},        {"dir\\.png", std::nullopt, false}, {"a.b\\c", std::nullopt, false},
      {"..", std::nullopt, false},    {"x/..", std::nullopt, false},      {".a.png", "png", false},
      {"noext", std::nullopt, false}, {"trailing.", "", false},           {"Ä.PNG", "png", false},
      {"x.ＰＮＧ", "ｐｎｇ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(entry_extension(c.name), c.extension);
    EXPECT_EQ(is_jpeg_extension(c.name), c.jpeg);
  }
}

TEST(EntryNames, MediaListKindsAreNarrowerThanTheCatalogsTypes) {
  struct Case {
    std::string_view name;
    std::optional<MediaListKind> kind;
    MediaType type;
  };
  const Case cases[] = {
      {"IMG.JPG", MediaListKind::kImage, MediaType::Image},
      {"p.avif", MediaListKind::kImage, MediaType::Image},
      {"clip.WEBM", MediaListKind::kVideo, MediaType::Video},
      {"m.wmv", MediaListKind::kVideo, MediaType::Video},
      {"anim.flv", std::nullopt, MediaType::Video},
      {"song.mp3", std::nullopt, MediaType::Audio},
      {"notes.txt", std::nullopt, MediaType::Text},
      {"nested.zip", std::nullopt, MediaType::Archive},
      {"readme.pdf", std::nullopt, MediaType::Other},
      {"dir.png\\file", std::nullopt, MediaType::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(media_list_kind(c.name), c.kind);
    EXPECT_EQ(entry_media_type(c.name), c.type);
  }
}

TEST(EntryNames, SkipRulesAndTheManifest) {
  struct Case {
    std::string_view name;
    bool skipped;
    bool manifest;
  };
  const Case cases[] = {
      {"__MACOSX/._cover.jpg", true, false},
      {"__MACOSX/a.jpg", true, false},
      {"photos/._001.jpg", true, false},
      {"._thumbs.db", true, false},
      {"folder/", true, false},
      {"folder\\", true, false},
      {"x__MACOSX/a.jpg", false, true},
      {"__MACOSX", false, false},
      {"a._b.jpg", false, true},
      {"../evil.png", false, true},
      {"/abs/evil.png", false, true},
      {"song.mp3", false, true},
      {"notes.txt", false, true},
      {"readme.pdf", false, false},
      {"nested.zip", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(is_skipped_entry_name(c.name), c.skipped);
    EXPECT_EQ(is_manifest_entry(c.name), c.manifest);
  }
}

TEST(EntryNames, CoverNamesIgnoreLetterCase) {
  for (std::string_view name : {"cover.jpg", "COVER.PNG", "Thumb01.jpg", "front.webp", "00_表紙.jpg",
                                "カバー.png", "サムネ.jpg", "ΑCOVER.jpg"}) {
    EXPECT_TRUE(is_cover_name(name)) << name;
  }
  for (std::string_view name : {"cov.jpg", "001.jpg", "ｃｏｖｅｒ.jpg", "fron t.png"}) {
    EXPECT_FALSE(is_cover_name(name)) << name;
  }
}

std::vector<std::string> sorted_names(std::vector<std::string> names) {
  std::vector<ZipMediaEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    entries.push_back({names[i], i, media_list_kind(names[i]) == MediaListKind::kImage});
  }
  std::stable_sort(entries.begin(), entries.end(), archive_entry_compare);
  std::vector<std::string> out;
  for (const ZipMediaEntry& entry : entries) out.push_back(entry.name);
  return out;
}

TEST(ArchiveEntryCompare, OrdersPicturesByDepthFolderCoverAndNaturalName) {
  using Names = std::vector<std::string>;
  const std::pair<Names, Names> cases[] = {
      {{"b/2.jpg", "a.mp4", "b/10.jpg", "cover.png", "b/cover.jpg", "a/x.jpg"},
       {"cover.png", "a/x.jpg", "b/cover.jpg", "b/2.jpg", "b/10.jpg", "a.mp4"}},
      // Folders in natural order, under either separator.
      {{"ch10/1.jpg", "ch2\\1.jpg", "ch1/1.jpg"}, {"ch1/1.jpg", "ch2\\1.jpg", "ch10/1.jpg"}},
      // Parents that natural order calls equal leave the decision to the file names.
      {{"A/2.jpg", "a/1.jpg"}, {"a/1.jpg", "A/2.jpg"}},
      // Names natural order calls equal keep their positions.
      {{"B.jpg", "b.jpg", "B.JPG"}, {"B.jpg", "b.jpg", "B.JPG"}},
      {{"b.mp4", "a.webm", "z.png"}, {"z.png", "a.webm", "b.mp4"}},
      {{"x/y/1.jpg", "x/2.jpg", "3.jpg"}, {"3.jpg", "x/2.jpg", "x/y/1.jpg"}},
  };
  for (const auto& [names, order] : cases) {
    SCOPED_TRACE(::testing::PrintToString(names));
    EXPECT_EQ(sorted_names(names), order);
  }
}

}  // namespace
}  // namespace lorvane::archive
