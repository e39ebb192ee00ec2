// fetch_items_metadata on archive entries: what it reads of an entry is what the snapshots read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/metadata_fetch.h"
#include "archive/sessions.h"
#include "archive/support/zip_fixtures.h"

namespace lorvane::analysis {
namespace {

using archive::zip_fixtures::zip_fixture;

TEST(FetchArchiveEntries, TextsAreProbedOnTheirFirst4MiBAndOversizedEntriesAreNotRead) {
  const std::string texts = zip_fixture("long_texts.zip").string();
  const std::string huge = zip_fixture("zip64_huge_declared.zip").string();
  struct Case {
    std::string archive;
    const char* entry;
    std::uint8_t level;
    std::optional<std::int64_t> seed;
  };
  const std::vector<Case> cases = {
      // 5 MiB whose wrong checksum only a whole read meets; the settings are at the start.
      {texts, "z0003.txt", 3, 7},
      // The settings lie past 4 MiB: not looked at.
      {texts, "late_settings.txt", 2, std::nullopt},
      // Declares a terabyte: refused by what the directory says.
      {huge, "huge.bin", 2, std::nullopt},
      {texts, "none.txt", 2, std::nullopt},
  };
  std::vector<MetadataFetchRequest> requests;
  for (const Case& c : cases) requests.push_back({c.entry, "x", c.archive, c.entry});
  const std::vector<MetadataSyncItem> items = fetch_items_metadata(requests);
  ASSERT_EQ(items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(items[i].id, cases[i].entry);
    EXPECT_EQ(items[i].has_metadata, cases[i].level) << cases[i].entry;
    EXPECT_EQ(items[i].metadata.has_value(), cases[i].seed.has_value()) << cases[i].entry;
    if (items[i].metadata && cases[i].seed) {
      EXPECT_EQ(items[i].metadata->seed, *cases[i].seed) << cases[i].entry;
    }
  }
  archive::invalidate_archive_cache(std::nullopt);
}

TEST(ReadArchiveEntryPrefix, ReadsTheFirstBytesWithoutMeetingTheRestAndWholeShortEntries) {
  const std::string texts = zip_fixture("long_texts.zip").string();
  Result<std::string> prefix = archive::read_archive_entry_prefix(texts, "z0000.txt", 16);
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_EQ(*prefix, std::string("a cat\nSteps: 20,"));
  // Fitting in the count, the whole entry is read and its checksum checked.
  Result<std::string> whole = archive::read_archive_entry_prefix(texts, "z0000.txt", 6u << 20);
  EXPECT_EQ(whole.error(), "Failed to read entry 'z0000.txt': Invalid checksum");
  EXPECT_EQ(archive::read_archive_entry_prefix(texts, "none.txt", 16).error(),
            "Entry 'none.txt' not found in zip archive");
  archive::invalidate_archive_cache(std::nullopt);
}

}  // namespace
}  // namespace lorvane::analysis
