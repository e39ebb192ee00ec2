// Tests of the catalog window: width and placement by offset, ratio and anchor; reuse of the index by key,
// refresh and the change counters; date ranges; samples, marks and calendar days in a pinned time zone;
// and the packet's layout.
#include "gallery/catalog_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/database.h"
#include "common/md5.h"
#include "gallery/item_queries.h"
#include "gallery/support/gallery_fixture.h"
#include "support/eventually.h"

namespace lorvane::gallery {
namespace {

// Gives the id in the form the decoded records show: 32 lower-case hex digits padded with zeros,
// plus one byte for the terminator. The tests count on item n of add_numbered having the id
// hex_id(n).
std::string hex_id(std::uint64_t n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032llx", static_cast<unsigned long long>(n));
  return text;
}

// A JSON text as the parsed header writes it back (keys in byte order), to compare parts of a header.
std::string canon(const std::string& text) {
  // A text that does not parse is recorded as a test failure and gives an empty string, so the
  // caller's comparison still runs.
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << value.error();
  return value ? json::write(*value) : std::string();
}

// Calendar days and month marks depend on the process's time zone, so the fixture pins it to UTC
// for each test and puts the old one back afterwards. Tests describe a request as an Ask and send
// it through window(), or through raw() when the bytes or an error are wanted.
class CatalogWindowTest : public test::GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    const char* zone = std::getenv("TZ");
    // Copied before pin_zone, because setenv may invalidate the pointer that getenv returned.
    saved_zone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    pin_zone("UTC0");
  }
  void TearDown() override {
    if (saved_zone_) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the restored zone; changing the variable alone need not affect
    // later conversions.
    tzset();
  }
  static void pin_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  // One request with its defaults: newest first, the full width of 2000, no ratio or anchor, and
  // no check for changes in the catalog.
  struct Ask {
    SearchFilter filter = test::all_items("date_desc", 2000);
    std::optional<double> ratio;
    std::optional<std::string> anchor;
    std::vector<json::Value> extras;
    bool refresh = false;
  };
  // An error is recorded as a failure and an empty packet comes back, so the test goes on. Check
  // the number of records with ASSERT before indexing into them.
  test::DecodedPacket window(const Ask& ask) {
    Result<std::string> bytes = raw(ask);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? test::decode_packet(*bytes) : test::DecodedPacket{};
  }
  // Keeps the error for the caller, which the failing-store test and the threaded test need.
  Result<std::string> raw(const Ask& ask) {
    return catalog_window(db(), ask.filter, ask.ratio, ask.anchor, ask.extras, ask.refresh);
  }
  // Sorts oldest first, unlike a plain Ask, so that item n of add_numbered stands at position n
  // and offsets can be read as item numbers.
  static Ask with_limit(std::uint64_t limit, std::uint64_t offset = 0, std::string sort = "date_asc") {
    Ask ask;
    ask.filter = test::all_items(std::move(sort), limit, offset);
    return ask;
  }
  static std::vector<std::string> ids(const test::DecodedPacket& packet) {
    std::vector<std::string> out;
    for (const test::DecodedRecord& r : packet.records) out.push_back(r.id_hex);
    return out;
  }

  // Empty when TZ was not set at all, which differs from being set to an empty text: TearDown then
  // removes the variable.
  std::optional<std::string> saved_zone_;
};

// Without anchor or ratio, the width is the limit held to 1..2000 and the start is the smaller of
// the offset and total minus width.
TEST_F(CatalogWindowTest, WidthAndOffsetWithoutTarget) {
  add_numbered(2500, 1000);
  struct Case {
    std::uint64_t limit, offset;
    std::uint64_t expected_offset, expected_records, first;
  };
  // With 2500 items, offset 2600 and width 3 start at 2500 - 3 = 2497. Offset 1000 with width 2000
  // is pulled back to 2500 - 2000 = 500, so the window stays full.
  const Case cases[] = {
      {0, 0, 0, 1, 0},  // limit 0: a window of one
      {0, 7, 7, 1, 7},
      {5000, 0, 0, 2000, 0},  // at most 2000
      {3, 5, 5, 3, 5},
      {3, 2600, 2497, 3, 2497},  // beyond the end: the last W
      {2000, 1000, 500, 2000, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
    test::DecodedPacket packet = window(with_limit(c.limit, c.offset));
    EXPECT_EQ(packet.u64("total_count"), 2500u);
    EXPECT_EQ(packet.u64("offset"), c.expected_offset);
    EXPECT_EQ(packet.u64("target_index"), 0u);
    ASSERT_EQ(packet.records.size(), c.expected_records);
    EXPECT_EQ(packet.records[0].id_hex, hex_id(c.first));
  }
}

// Total minus width would be negative here (10 - 20), so the start must be held at zero and the
// offset of 5 has no effect.
TEST_F(CatalogWindowTest, FewerItemsThanTheWidthStartAtZero) {
  add_numbered(10);
  test::DecodedPacket packet = window(with_limit(20, 5));
  EXPECT_EQ(packet.u64("offset"), 0u);
  EXPECT_EQ(packet.records.size(), 10u);
}

// The window starts half a width before the anchor, held within the result, and target_index is
// the anchor's place inside the window.
TEST_F(CatalogWindowTest, AnchorCentresTheWindowWithinTheResult) {
  add_numbered(10'000, 1000);
  struct Case {
    std::uint64_t anchor;
    std::uint64_t offset, target_index;
  };
  // Item 5000 gives 5000 - 1000 = 4000. Item 300 would start below zero, so the window starts at 0
  // and the target is 300. Item 9500 would start at 8500, but the last full window starts at 8000,
  // so the target is 1500.
  for (const Case& c : {Case{5000, 4000, 1000}, Case{300, 0, 300}, Case{9500, 8000, 1500}, Case{0, 0, 0},
                        Case{9999, 8000, 1999}}) {
    Ask ask = with_limit(2000);
    ask.anchor = hex_id(c.anchor);
    ask.ratio = 0.0;  // the anchor wins
    test::DecodedPacket packet = window(ask);
    EXPECT_EQ(packet.u64("offset"), c.offset) << c.anchor;
    EXPECT_EQ(packet.u64("target_index"), c.target_index) << c.anchor;
    ASSERT_EQ(packet.records.size(), 2000u);
    EXPECT_EQ(packet.records[c.target_index].id_hex, hex_id(c.anchor));
  }
  // Upper-case digits and hyphens name the same id.
  Ask hyphenated = with_limit(2000);
  // Hex 138A is 5002, and half the width of 2000 is taken off it.
  hyphenated.anchor = "00000000-0000-0000-0000-00000000138A";  // 5002
  EXPECT_EQ(window(hyphenated).u64("offset"), 4002u);
}

// The three ways to place the window are tried in order: anchor, ratio, offset. Item 3 has time
// 1003, below the lower bound of 1050, so it cannot serve as the anchor.
TEST_F(CatalogWindowTest, AnchorOutsideTheDateRangeFallsBackToRatioThenOffset) {
  add_numbered(100, 1000);
  Ask ask = with_limit(10, 42);
  ask.filter.date_from = 1050;  // items 50 .. 99
  ask.anchor = hex_id(3);
  ask.ratio = 0.5;
  test::DecodedPacket by_ratio = window(ask);
  EXPECT_EQ(by_ratio.u64("total_count"), 50u);
  // target floor(49 * 0.5) = 24, offset 24 - 5 = 19
  EXPECT_EQ(by_ratio.u64("offset"), 19u);
  // The target's place in the window, 24 - 19.
  EXPECT_EQ(by_ratio.u64("target_index"), 5u);
  ask.ratio.reset();
  test::DecodedPacket by_offset = window(ask);
  EXPECT_EQ(by_offset.u64("offset"), 40u);  // min(50 - 10, 42)
  EXPECT_EQ(by_offset.u64("target_index"), 0u);
}

// With a width of one, the offset is the target itself: the ratio is held to 0..1, multiplied by
// the last index, 10, and rounded down. So 0.99 gives 9.9 and then 9, while 7 counts as 1 and
// gives 10.
TEST_F(CatalogWindowTest, RatioIsClampedAndFloored) {
  add_numbered(11);
  struct Case {
    double ratio;
    std::uint64_t target;
  };
  for (const Case& c : {Case{0.5, 5}, Case{-3, 0}, Case{7, 10}, Case{0.99, 9}, Case{1.0, 10}}) {
    Ask ask = with_limit(1);
    ask.ratio = c.ratio;
    test::DecodedPacket packet = window(ask);
    EXPECT_EQ(packet.u64("offset"), c.target) << c.ratio;
    EXPECT_EQ(packet.u64("target_index"), 0u);
  }
  Ask not_finite = with_limit(1, 3);
  // A ratio that is not a number counts as no ratio, so the offset of 3 decides.
  not_finite.ratio = std::nan("");
  EXPECT_EQ(window(not_finite).u64("offset"), 3u);

  // Leaves one item, so the last index is 0 and any ratio must land there. The index built above
  // still lists 11 items, which is why the next request sets refresh.
  exec("DELETE FROM items WHERE file_name != 'f0'");
  Ask single = with_limit(5);
  single.ratio = 1.0;
  single.refresh = true;
  test::DecodedPacket one = window(single);
  EXPECT_EQ(one.u64("total_count"), 1u);
  EXPECT_EQ(one.u64("target_index"), 0u);
}

// Follows the generation number through the life of the index. It rises by one with each rebuild
// and stays put on a cache hit: 1 for the first build, 2 after the added item, 3 after the other
// connection's write, 4 for the video filter and 5 for the extra item.
TEST_F(CatalogWindowTest, IndexIsReusedByKeyAndRebuiltOnlyWhenTheCatalogChanged) {
  add_numbered(5);
  Ask ask = with_limit(100);
  test::DecodedPacket first = window(ask);
  EXPECT_EQ(first.u64("generation"), 1u);
  EXPECT_FALSE(first.flag("cache_hit"));

  // Moving the window and paging reuse the index.
  Ask moved = with_limit(2, 3);
  // Ratio, limit and offset choose a part of the index and are not in its key.
  moved.ratio = 0.5;
  EXPECT_TRUE(window(moved).flag("cache_hit"));

  // Without refresh, a change in the catalog goes unseen.
  add({.name = "new.png"});
  test::DecodedPacket stale = window(ask);
  EXPECT_TRUE(stale.flag("cache_hit"));
  EXPECT_EQ(stale.u64("generation"), 1u);
  EXPECT_EQ(stale.u64("total_count"), 5u);

  // Refresh checks the counters and rebuilds.
  ask.refresh = true;
  test::DecodedPacket fresh = window(ask);
  EXPECT_FALSE(fresh.flag("cache_hit"));
  EXPECT_EQ(fresh.u64("generation"), 2u);
  EXPECT_EQ(fresh.u64("total_count"), 6u);

  // Refresh with nothing changed reuses.
  test::DecodedPacket same = window(ask);
  EXPECT_TRUE(same.flag("cache_hit"));
  EXPECT_EQ(same.u64("generation"), 2u);

  // A write through another connection moves the data version.
  {
    // A second connection is essential: SQLite's data version changes for a connection when
    // another one commits, not through its own writes.
    Result<catalog::Connection> other = catalog::Connection::open((dir_ / "lorvane.db").string());
    ASSERT_TRUE(other) << other.error();
    Result<int> done = other->execute("DELETE FROM items WHERE file_name = 'new.png'");
    ASSERT_TRUE(done) << done.error();
  }
  // This request still has refresh set from above; without it the deletion would go unseen.
  test::DecodedPacket other_writer = window(ask);
  EXPECT_FALSE(other_writer.flag("cache_hit"));
  EXPECT_EQ(other_writer.u64("generation"), 3u);
  EXPECT_EQ(other_writer.u64("total_count"), 5u);

  // Another filter or other extra items are another key, with or without refresh.
  Ask videos = with_limit(100);
  videos.filter.media_type = MediaType::Video;
  test::DecodedPacket other_key = window(videos);
  // The video request does not ask for a refresh; a different key is enough to force a build.
  EXPECT_FALSE(other_key.flag("cache_hit"));
  EXPECT_EQ(other_key.u64("total_count"), 0u);
  Ask with_extras = with_limit(100);
  with_extras.extras.push_back(json::Value(json::Object{
      {"id", "e1"}, {"media_type", "image"}, {"created_at", 1}, {"modified_at", 1}, {"file_name", "e"}}));
  test::DecodedPacket extra = window(with_extras);
  EXPECT_FALSE(extra.flag("cache_hit"));
  EXPECT_EQ(extra.u64("generation"), 5u);
  // Five stored items and the one passed in the request.
  EXPECT_EQ(extra.u64("total_count"), 6u);
}

// Paging and date changes must reuse one index, so they are left out of the key. Sort order and
// extra items change what the index holds, so they must alter it.
TEST_F(CatalogWindowTest, KeyIgnoresPageAndDatesButNothingElse) {
  SearchFilter base = test::all_items("date_desc", 100, 7);
  const std::string key = catalog_window_key(base, {});
  // The key is the filter's JSON, a colon, and the MD5 of the extra items written as a JSON array,
  // "[]" when there are none. The limit of 100 and offset of 7 in base leave no trace.
  EXPECT_EQ(key, gallery::search_filter_json(test::all_items("date_desc")) + ":" + md5_hex("[]"));
  SearchFilter paged = base;
  paged.limit = 1;
  paged.offset = 0;
  paged.date_from = 5;
  paged.date_to = 9;
  EXPECT_EQ(catalog_window_key(paged, {}), key);
  SearchFilter sorted = base;
  sorted.sort_by = "date_asc";
  EXPECT_NE(catalog_window_key(sorted, {}), key);
  EXPECT_NE(catalog_window_key(base, {json::Value(1)}), key);
}

// The date range is applied on top of a finished index. Totals, samples and marks follow the
// range, while the calendar goes on describing the whole index.
TEST_F(CatalogWindowTest, DateRangeChangesKeepTheIndexAndItsCalendar) {
  add({.name = "zero.png", .created_at = 0, .modified_at = 0});
  add_numbered(10, 86400, 86400);  // one a day from 1970-01-02
  Ask ask = with_limit(100);
  test::DecodedPacket whole = window(ask);
  EXPECT_EQ(whole.u64("total_count"), 11u);
  const std::string calendar = json::write(*whole.header.find("calendar_days"));

  // Both bounds are inclusive: days 3, 4 and 5 give three items.
  ask.filter.date_from = 3 * 86400;
  ask.filter.date_to = 5 * 86400;
  test::DecodedPacket ranged = window(ask);
  EXPECT_TRUE(ranged.flag("cache_hit"));
  EXPECT_EQ(ranged.u64("generation"), whole.u64("generation"));
  EXPECT_EQ(ranged.u64("total_count"), 3u);
  EXPECT_EQ(json::write(*ranged.header.find("calendar_days")), calendar);
  EXPECT_EQ(ranged.numbers("sample_timestamps"),
            (std::vector<std::uint64_t>{3 * 86400, 4 * 86400, 5 * 86400}));

  // Lies past the last item, which is on day 10, to check that an empty range still yields a valid
  // packet with zero offsets.
  ask.filter.date_from = 100 * 86400;
  ask.filter.date_to.reset();
  test::DecodedPacket empty = window(ask);
  EXPECT_EQ(empty.u64("total_count"), 0u);
  EXPECT_EQ(empty.u64("offset"), 0u);
  EXPECT_EQ(empty.u64("target_index"), 0u);
  EXPECT_TRUE(empty.records.empty());
  EXPECT_TRUE(empty.numbers("sample_timestamps").empty());
  EXPECT_TRUE(empty.header.find("timeline_marks")->as_array()->empty());
  EXPECT_EQ(json::write(*empty.header.find("calendar_days")), calendar);
}

// Time 0 stands for an unknown time. Such an item keeps its place in the order and in the samples,
// but adds no day to the calendar.
TEST_F(CatalogWindowTest, ItemsWithoutTimeAreWindowedAndSampledButNotDated) {
  add({.name = "zero.png", .created_at = 0, .modified_at = 0});
  add({.name = "dated.png", .created_at = 86400});
  test::DecodedPacket packet = window(with_limit(10, 0, "date_asc"));
  EXPECT_EQ(packet.records.size(), 2u);
  EXPECT_EQ(packet.numbers("sample_timestamps"), (std::vector<std::uint64_t>{0, 86400}));
  EXPECT_EQ(json::write(*packet.header.find("calendar_days")),
            canon(R"([{"year":1970,"month":1,"day":2,"count":1}])"));
  // The first mark is the first record's, whatever its time; months are marked from dated records only.
  EXPECT_EQ(json::write(*packet.header.find("timeline_marks")),
            canon(R"([{"timestamp":0,"index":0},{"timestamp":86400,"index":1}])"));
  // A positive lower bound leaves time 0 out.
  Ask ranged = with_limit(10, 0, "date_asc");
  ranged.filter.date_from = 1;
  EXPECT_EQ(window(ranged).u64("total_count"), 1u);
}

// Calls compute_calendar directly on hand-made records, so the zone can change between cases
// without a catalog or a cached index in between.
TEST_F(CatalogWindowTest, CalendarDaysFollowThePinnedZoneAcrossMidnightAndDaylightSaving) {
  struct ZoneCase {
    const char* zone;
    std::vector<std::int64_t> times;
    const char* days;
  };
  // In POSIX zone strings the sign is reversed, so JST-9 lies nine hours ahead of UTC. The last
  // New York time falls on the 10th but is listed after one on the 11th, so days must be counted
  // by date and not by runs of neighbouring records.
  const ZoneCase cases[] = {
      // 2024-02-01 00:00 in UTC+9 is 1706713200.
      {"JST-9",
       {1706713200 - 1, 1706713200, 1706713200 + 86399, 1706713200 + 86400},
       R"([{"year":2024,"month":1,"day":31,"count":1},{"year":2024,"month":2,"day":1,"count":2},)"
       R"({"year":2024,"month":2,"day":2,"count":1}])"},
      // 2024-03-10 00:00 EST is 1710046800; that day has 23 hours, the next begins at 1710129600.
      {"EST5EDT,M3.2.0,M11.1.0",
       {1710046800 - 1, 1710046800, 1710129600 - 1, 1710129600, 1710046800 + 3 * 3600},
       R"([{"year":2024,"month":3,"day":9,"count":1},{"year":2024,"month":3,"day":10,"count":3},)"
       R"({"year":2024,"month":3,"day":11,"count":1}])"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.zone);
    pin_zone(c.zone);
    std::string records;
    for (std::int64_t t : c.times) {
      char record[32] = {};
      const auto u = static_cast<std::uint32_t>(t);
      // A record is 32 bytes with the time at bytes 20 to 23, lowest byte first: 86400 would be
      // stored as 80 51 01 00. The rest stays zero.
      for (int b = 0; b < 4; ++b) record[20 + b] = static_cast<char>((u >> (8 * b)) & 0xFF);
      records.append(record, sizeof record);
    }
    std::vector<CalendarDay> days;
    std::vector<MonthMark> marks;
    compute_calendar(records, true, days, marks);
    // Written with the keys in the same order as the expected text, so the two can be compared
    // without canon().
    std::string written = "[";
    for (const CalendarDay& d : days) {
      if (written.size() > 1) written += ",";
      written += "{\"year\":" + std::to_string(d.year) + ",\"month\":" + std::to_string(d.month) +
                 ",\"day\":" + std::to_string(d.day) + ",\"count\":" + std::to_string(d.count) + "}";
    }
    written += "]";
    EXPECT_EQ(written, c.days);
  }
}

// A mark is set at the first record and wherever the month changes in the order shown, with its
// index counted after the date filter.
TEST_F(CatalogWindowTest, TimelineMarksFollowMonthsOfTheDateFilteredOrder) {
  // 2024-01-15, 2024-02-10, 2024-02-20, 2024-03-05, 2024-03-25 (UTC), newest first.
  const std::int64_t jan15 = 1705276800, feb10 = 1707523200, feb20 = 1708387200, mar05 = 1709596800,
                     mar25 = 1711324800;
  for (std::int64_t t : {jan15, feb10, feb20, mar05, mar25})
    add({.name = std::to_string(t), .created_at = t});
  Ask ask = with_limit(100, 0, "date_desc");
  // Newest first, the positions are 25 March 0, 5 March 1, 20 February 2, 10 February 3 and 15
  // January 4. The second record of a month gets no mark, leaving indexes 0, 2 and 4.
  EXPECT_EQ(json::write(*window(ask).header.find("timeline_marks")),
            canon("[{\"timestamp\":" + std::to_string(mar25) +
                  ",\"index\":0},{\"timestamp\":" + std::to_string(feb20) +
                  ",\"index\":2},{\"timestamp\":" + std::to_string(jan15) + ",\"index\":4}]"));
  // Without March the first kept record opens the marks, and later months keep their place in the order.
  ask.filter.date_to = feb20;
  EXPECT_EQ(json::write(*window(ask).header.find("timeline_marks")),
            canon("[{\"timestamp\":" + std::to_string(feb20) +
                  ",\"index\":0},{\"timestamp\":" + std::to_string(jan15) + ",\"index\":2}]"));
  // A single record must give one sample and one mark, not the same time repeated.
  ask.filter.date_to = jan15;
  test::DecodedPacket single = window(ask);
  EXPECT_EQ(single.numbers("sample_timestamps"),
            std::vector<std::uint64_t>{static_cast<std::uint64_t>(jan15)});
  EXPECT_EQ(json::write(*single.header.find("timeline_marks")),
            canon("[{\"timestamp\":" + std::to_string(jan15) + ",\"index\":0}]"));
  // Name sorts have no marks.
  EXPECT_TRUE(window(with_limit(100, 0, "name_asc")).header.find("timeline_marks")->as_array()->empty());
}

// The window is one record wide, so the samples can only match if they are taken from the whole
// result.
TEST_F(CatalogWindowTest, SamplesSpanTheWholeResult) {
  add_numbered(150, 1);
  test::DecodedPacket packet = window(with_limit(1, 0, "date_asc"));
  std::vector<std::uint64_t> expected;
  // 101 samples are spread evenly from the first record to the last, with the position rounded
  // down: i = 50 gives 7450 / 100 = 74, whose time is 75, and i = 100 gives the last position,
  // 149, with time 150.
  for (std::uint64_t i = 0; i <= 100; ++i) expected.push_back(1 + i * 149 / 100);
  EXPECT_EQ(packet.numbers("sample_timestamps"), expected);
}

TEST_F(CatalogWindowTest, PacketIsHeaderLengthHeaderAndRecords) {
  add({.name = "a.png", .id = hex_id(1), .created_at = 86400, .width = 16, .height = 9});
  Result<std::string> bytes = raw(with_limit(10, 0, "date_desc"));
  ASSERT_TRUE(bytes) << bytes.error();
  // Compared byte for byte, so the order of the keys and the 0.0 of the two timings are part of
  // what is checked. A field added to the header has to be added here too.
  const std::string header =
      R"({"version":1,"generation":1,"total_count":1,"offset":0,"target_index":0,"sample_timestamps":[86400],)"
      R"("calendar_days":[{"year":1970,"month":1,"day":2,"count":1}],"timeline_marks":[{"timestamp":86400,)"
      R"("index":0}],"cache_hit":false,"lock_wait_ms":0.0,"index_build_ms":0.0})";
  // Four bytes of length, the header, and 32 bytes for the single record.
  ASSERT_EQ(bytes->size(), 4 + header.size() + 32);
  // The length is little-endian. The casts stop bytes of 0x80 and above from turning negative
  // before they are combined.
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]) | (static_cast<unsigned char>((*bytes)[1]) << 8),
            header.size());
  EXPECT_EQ((*bytes)[2], 0);
  EXPECT_EQ((*bytes)[3], 0);
  EXPECT_EQ(bytes->substr(4, header.size()), header);
  test::DecodedPacket packet = test::decode_packet(*bytes);
  ASSERT_EQ(packet.records.size(), 1u);
  // 16 / 9 is 1.7777..., rounded to three decimals.
  EXPECT_EQ(packet.records[0].aspect, 1.778f);
}

// A build that fails must neither replace the stored index nor use up a generation number.
TEST_F(CatalogWindowTest, AStoreErrorLeavesTheIndexAsItWas) {
  add_numbered(3);
  Ask ask = with_limit(10);
  EXPECT_EQ(window(ask).u64("generation"), 1u);
  // Text search needs this table and the plain listing does not, so the query below fails while
  // the earlier request could still be answered.
  exec("DROP TABLE items_fts");
  Ask search = with_limit(10);
  search.filter.query = "x";
  Result<std::string> failed = raw(search);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("no such table"), std::string::npos) << failed.error();
  // No refresh is asked for, so a hit at generation 1 shows that the first index survived.
  test::DecodedPacket again = window(ask);
  EXPECT_TRUE(again.flag("cache_hit"));
  EXPECT_EQ(again.u64("generation"), 1u);
  EXPECT_EQ(again.u64("total_count"), 3u);
}

// The page asks for the window and the extension counts after every change, and the two run at once on
// threads that share the reader. Favourites toggled on the writer move the reader's data version, so each
// refresh rebuilds, letting the reader go while the counts take it again and again.
TEST_F(CatalogWindowTest, RebuildsBesideTheExtensionCountsOnTheSharedReader) {
  // Few rows: the counts come round to the reader's statement cache as often as they can.
  add_numbered(20, 1000);
  // Gives the counts a second extension; counts_side takes a result of any other size than two as
  // a failure.
  add({.name = "clip.mp4", .media_type = "video"});
  const std::string toggled = hex_id(0);
  constexpr int kChanges = 1500;

  // Shared by the three threads, hence atomic. The workers add to failures instead of asserting,
  // and the main loop stops as soon as it is not zero.
  std::atomic<bool> changing{true};
  std::atomic<int> rebuilds{0};
  std::atomic<int> counted{0};
  std::atomic<int> failures{0};
  std::thread counts_side([&] {
    while (changing.load()) {
      Result<std::vector<ExtensionCount>> counts = query_extension_counts(db(), std::nullopt);
      if (!counts || counts->size() != 2) failures.fetch_add(1);
      counted.fetch_add(1);
      // Room for the window's turn at the reader.
      std::this_thread::yield();
    }
  });
  std::thread window_side([&] {
    Ask ask = with_limit(50);
    // Without refresh the window would keep answering from its first index and the main loop would
    // wait in vain.
    ask.refresh = true;
    while (changing.load()) {
      Result<std::string> bytes = raw(ask);
      if (!bytes) {
        failures.fetch_add(1);
      } else if (!test::decode_packet(*bytes).flag("cache_hit")) {
        rebuilds.fetch_add(1);
      }
    }
  });
  // Changes are made one at a time, so no two of them can be covered by a single rebuild.
  for (int n = 1; n <= kChanges && failures.load() == 0; ++n) {
    // The window rebuilds from each change before the next.
    const int seen = rebuilds.load();
    if (!set_item_favorite(db(), toggled, n % 2 == 1)) failures.fetch_add(1);
    // Also ends on a failure, so an error in a worker does not have to run into the time limit.
    if (!test::eventually([&] { return rebuilds.load() != seen || failures.load() != 0; })) {
      ADD_FAILURE() << "no rebuild after change " << n;
      failures.fetch_add(1);
    }
  }
  // Both workers loop until this is cleared, so it has to come before the joins.
  changing = false;
  window_side.join();
  counts_side.join();

  EXPECT_EQ(failures.load(), 0);
  // Each change waited for at least one rebuild, so there are no fewer rebuilds than changes.
  EXPECT_GE(rebuilds.load(), kChanges);
  EXPECT_GT(counted.load(), 0);
  // Oldest first with a width of one brings back item 0, the toggled one, and the refresh makes
  // sure the last write is seen.
  Ask ask = with_limit(1, 0, "date_asc");
  ask.refresh = true;
  test::DecodedPacket last = window(ask);
  ASSERT_EQ(last.records.size(), 1u);
  EXPECT_EQ(last.records[0].id_hex, toggled);
  EXPECT_EQ(last.records[0].is_favorite, 0u);  // kChanges is even: the last change cleared it
}

}  // namespace
}  // namespace lorvane::gallery
