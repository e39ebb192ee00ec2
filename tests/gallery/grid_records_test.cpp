// Tests of the grid records and the grid query: every record field read back by the test's own decoder of
// the byte layout, page cuts of both the SQL and the name paths, extra items and unreadable rows.
#include "gallery/grid_records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "gallery/support/gallery_fixture.h"

namespace lorvane::gallery {
namespace {

// Checks the packed grid records by writing items to the catalog, running the grid query and
// decoding the returned bytes with the test support's decoder. Most tests go through
// load_grid_binary; those with extra items call query_catalog_records on a connection of their own
// and pass JSON. Sorting takes two routes, SQL or memory, and the tests hold both to the same
// rules for order and cuts. Unlike the item list, one unreadable row makes the whole query fail.
class GridRecordsTest : public test::GalleryTest {
 protected:
  // For queries expected to succeed: an error is recorded as a test failure and the caller goes on
  // with an empty string, which decodes as a result without records.
  std::string grid(const SearchFilter& filter) {
    Result<std::string> bytes = load_grid_binary(db(), filter);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::string();
  }
  // Hands the Result back unchecked, because some callers expect the extra JSON to make the query
  // fail.
  Result<std::string> grid_with(const SearchFilter& filter, const std::string& extra_json) {
    auto c = conn();
    return query_catalog_records(*c, filter, extra_json);
  }
  // Looks records up by id, for tests where the order does not matter. Records with the same id
  // collapse into the last one, so a caller that compares the map's size also notices duplicates.
  std::map<std::string, test::DecodedRecord> by_id(const std::string& bytes) {
    std::map<std::string, test::DecodedRecord> out;
    for (const test::DecodedRecord& r : test::decode_records(bytes)) out[r.id_hex] = r;
    return out;
  }
};

// Ids of 32 hex digits so that the record's id bytes read back as the same text.
std::string hex_id(int n) {
  // Room for 32 digits and the terminating zero; a smaller buffer would make snprintf cut the id
  // short.
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

// One catalog row with the decoded values its record must have. The item needs an explicit id,
// since the test finds the record through it.
struct RecordCase {
  const char* name;
  test::ItemSpec item;
  float aspect;
  std::uint32_t time;
  std::uint32_t first_code_point;
  std::uint32_t has_metadata, media_index, is_favorite, rating;
};

TEST_F(GridRecordsTest, EveryFieldFollowsTheLayout) {
  // A creation time of zero or less gives way to the modification time, and milliseconds become
  // seconds: 1'700'000'000'123 is stored as 1'700'000'000. The flags keep only their low byte, so
  // 258 (0x102) reads back as 2 and 300 (0x12C) as 44 (0x2C). Type words are matched exactly,
  // which is why "Image" gets the index of other types, 5, and not 0. An archive lacking a side
  // gets 1.0 and not the value derived from its id.
  const RecordCase cases[] = {
      {"full hd image",
       {.name = "photo.png",
        .id = hex_id(1),
        .width = 1920,
        .height = 1080,
        .has_metadata = 3,
        .is_favorite = 1,
        .rating = 4},
       1.778f,
       1'700'000'000,
       'p',
       3,
       0,
       1,
       4},
      {"four by three",
       {.name = "b.png", .id = hex_id(2), .width = 4, .height = 3},
       1.333f,
       1'700'000'000,
       'b',
       0,
       0,
       0,
       0},
      {"text keeps 1.0",
       {.name = "t.txt", .id = hex_id(3), .media_type = "text", .width = 100, .height = 50},
       1.0f,
       1'700'000'000,
       't',
       0,
       3,
       0,
       0},
      {"audio keeps 1.0",
       {.name = "s.mp3", .id = hex_id(4), .media_type = "audio", .width = 1, .height = 9},
       1.0f,
       1'700'000'000,
       's',
       0,
       2,
       0,
       0},
      {"archive without a width",
       {.name = "z.zip", .id = hex_id(5), .media_type = "archive", .height = 200},
       1.0f,
       1'700'000'000,
       'z',
       0,
       4,
       0,
       0},
      {"archive with both sides",
       {.name = "y.zip", .id = hex_id(6), .media_type = "archive", .width = 300, .height = 200},
       1.5f,
       1'700'000'000,
       'y',
       0,
       4,
       0,
       0},
      {"zip word is an archive",
       {.name = "x.zip", .id = hex_id(7), .media_type = "zip"},
       1.0f,
       1'700'000'000,
       'x',
       0,
       4,
       0,
       0},
      {"capitalised word is other",
       {.name = "o.png", .id = hex_id(8), .media_type = "Image", .width = 2, .height = 1},
       2.0f,
       1'700'000'000,
       'o',
       0,
       5,
       0,
       0},
      {"milliseconds after a zero creation time",
       {.name = "m.png",
        .id = hex_id(9),
        .created_at = 0,
        .modified_at = 1'700'000'000'123,
        .width = 1,
        .height = 1},
       1.0f,
       1'700'000'000,
       'm',
       0,
       0,
       0,
       0},
      {"negative creation time",
       {.name = "n.png", .id = hex_id(10), .created_at = -5, .modified_at = 42, .width = 1, .height = 1},
       1.0f,
       42,
       'n',
       0,
       0,
       0,
       0},
      {"empty name",
       {.name = "", .id = hex_id(11), .width = 1, .height = 1},
       1.0f,
       1'700'000'000,
       '#',
       0,
       0,
       0,
       0},
      {"japanese name",
       {.name = "写真.png", .id = hex_id(12), .width = 1, .height = 1},
       1.0f,
       1'700'000'000,
       0x5199,
       0,
       0,
       0,
       0},
      {"flags keep the low 8 bits",
       {.name = "f.png",
        .id = hex_id(13),
        .width = 1,
        .height = 1,
        .has_metadata = 258,
        .is_favorite = 3,
        .rating = 300},
       1.0f,
       1'700'000'000,
       'f',
       2,
       0,
       3,
       44},
  };
  for (const RecordCase& c : cases) add(c.item);
  std::map<std::string, test::DecodedRecord> records = by_id(grid(test::all_items()));
  // Must hold before the loop: looking up an absent id in the map would insert an empty record and
  // blame the fields instead of the missing row.
  ASSERT_EQ(records.size(), std::size(cases));
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::DecodedRecord& r = records[*c.item.id];
    // Exact comparison works because the aspect is rounded to three decimals before it is stored
    // as a float: 1920 / 1080 becomes 1.778.
    EXPECT_EQ(r.aspect, c.aspect);
    EXPECT_EQ(r.time, c.time);
    EXPECT_EQ(r.first_code_point, c.first_code_point);
    EXPECT_EQ(r.has_metadata, c.has_metadata);
    EXPECT_EQ(r.media_index, c.media_index);
    EXPECT_EQ(r.is_favorite, c.is_favorite);
    EXPECT_EQ(r.rating, c.rating);
  }
}

TEST_F(GridRecordsTest, AspectFallsBackToTheIdWhenASideIsUnknownOrZero) {
  add({.name = "a.png", .id = "abc", .width = 0, .height = 50});
  add({.name = "b.png", .id = "", .height = 50});
  add({.name = "c.zip", .id = "abc-zip", .media_type = "archive", .width = 0, .height = 50});
  // Sorting by name fixes which record is which: a.png, b.png, then c.zip.
  std::vector<test::DecodedRecord> records = test::decode_records(grid(test::all_items("name_asc")));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].aspect, 1.057f);  // "abc"
  EXPECT_EQ(records[1].aspect, 0.65f);   // the empty id
  // Both sides known but one zero: an archive falls back too, within the fallback's range.
  EXPECT_GE(records[2].aspect, 0.65f);
  // The fallback values in these tests fit 0.65 + (hash % 1000) / 1000 * 1.15, so the largest is
  // 0.65 + 0.999 * 1.15 = 1.79885, rounded to 1.799.
  EXPECT_LE(records[2].aspect, 1.799f);
  // 1.0 is what an archive gets when a side is unknown; a side known to be zero must not be
  // treated that way.
  EXPECT_NE(records[2].aspect, 1.0f);
}

// The expected values fit a hash that multiplies by 31 and adds the next byte. For "zz" that is
// 122 * 31 + 122 = 3904; the remainder 904 gives 0.65 + 0.904 * 1.15 = 1.6896, stored as 1.69. The
// Japanese id wraps to -1905322190, whose magnitude leaves 190 and gives 0.8685, stored as 0.869.
// Signed bytes or an unsigned sum would give other remainders.
TEST_F(GridRecordsTest, TheIdFallbackHashesEveryUtf8ByteAndTakesTheMagnitudeOfANegativeHash) {
  struct Case {
    const char* id;
    float aspect;
  };
  // The hash as a signed 32-bit sum: positive for "zz", negative for the long hex id and for the
  // Japanese name, whose bytes above 0x7F count as unsigned.
  const Case cases[] = {
      {"zz", 1.69f},
      {"0123456789abcdef0123456789abcdef", 0.843f},
      {"ffffffffffffffffffffffffffffffff", 1.22f},
      {"\xe5\x86\x99\xe7\x9c\x9f", 0.869f},
  };
  // Numbers the file names p0 to p3, so that the name order of the result is the order of the
  // table and records can be compared by index.
  int n = 0;
  for (const Case& c : cases)
    add({.name = "p" + std::to_string(n++) + ".png", .id = c.id, .width = 0, .height = 0});
  const std::vector<test::DecodedRecord> records = test::decode_records(grid(test::all_items("name_asc")));
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].aspect, cases[i].aspect) << cases[i].id;
}

TEST(RecordIdBytes, HexDigitsHyphensAndShortIds) {
  const RecordId full = record_id_bytes("0123456789abcdef0123456789ABCDEF");
  // Hyphens are skipped without using up a digit position, and upper and lower case digits give
  // the same bytes, so both spellings of the id are equal.
  EXPECT_EQ(record_id_bytes("01234567-89ab-cdef-0123-456789abcdef"), full);
  EXPECT_EQ(full[0], 0x01);
  EXPECT_EQ(full[15], 0xEF);
  const RecordId shorter = record_id_bytes("0a0b0c0d0e");
  // The bytes not listed are zero, so this also checks that a short id is padded with zeros at its
  // end.
  EXPECT_EQ(shorter, (RecordId{0x0a, 0x0b, 0x0c, 0x0d, 0x0e}));
  EXPECT_EQ(record_id_bytes("abc"), (RecordId{0xab}));         // a lone last digit is dropped
  EXPECT_EQ(record_id_bytes("zz1g"), (RecordId{0x00, 0x10}));  // other bytes count as 0
  RecordId all_ones;
  all_ones.fill(0xFF);
  EXPECT_EQ(record_id_bytes(std::string(40, 'f')), all_ones);  // reading stops after 16 bytes
}

TEST_F(GridRecordsTest, SqlPathCutsByLimitAndOffset) {
  std::vector<std::string> ids;
  for (int n = 0; n < 7; ++n)
    ids.push_back(add({.name = "i" + std::to_string(n) + ".png", .id = hex_id(n), .created_at = 1000 + n}));
  // Newest first.
  auto newest = [&](std::size_t from, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t k = from; k < from + count; ++k) out.push_back(ids[6 - k]);
    return out;
  };
  // In the grid query limit 0 means no limit, and the offset still applies: the next check skips
  // five of the seven rows and gets the last two.
  EXPECT_EQ(test::record_ids(grid(test::all_items("date_desc", 0, 0))), newest(0, 7));
  EXPECT_EQ(test::record_ids(grid(test::all_items("date_desc", 0, 5))), newest(5, 2));
  EXPECT_EQ(test::record_ids(grid(test::all_items("date_desc", 10'000'000, 0))), newest(0, 7));
  EXPECT_EQ(test::record_ids(grid(test::all_items("date_desc", 3, 2))), newest(2, 3));
  EXPECT_EQ(test::record_ids(grid(test::all_items("date_desc", 3, 100))), std::vector<std::string>{});
  // The largest unsigned offset does not fit SQLite's signed integers. Passed on as -1 it would
  // count as offset 0 and return all the rows instead of none.
  EXPECT_EQ(test::record_ids(grid(test::all_items("date_desc", 9'999'999, ~std::uint64_t{0}))),
            std::vector<std::string>{});
}

// Numbers inside names compare by value, so img2 comes before img10, and letter case is ignored.
// img1.png and IMG1.png are therefore equal, and the later creation time, 9 against 5, puts the
// lower-case one first.
TEST_F(GridRecordsTest, NamePathSortsNaturallyThenCuts) {
  const std::string img10 = add({.name = "img10.png", .id = hex_id(1)});
  const std::string img2 = add({.name = "img2.png", .id = hex_id(2)});
  const std::string upper = add({.name = "IMG1.png", .id = hex_id(3), .created_at = 5});
  const std::string lower = add({.name = "img1.png", .id = hex_id(4), .created_at = 9});
  using V = std::vector<std::string>;
  EXPECT_EQ(test::record_ids(grid(test::all_items("name_asc"))), (V{lower, upper, img2, img10}));
  // Only the name comparison reverses: the newer of equal names stays first.
  EXPECT_EQ(test::record_ids(grid(test::all_items("name_desc"))), (V{img10, img2, lower, upper}));
  EXPECT_EQ(test::record_ids(grid(test::all_items("name_asc", 3, 2))), (V{img2, img10}));
  EXPECT_EQ(test::record_ids(grid(test::all_items("name_asc", 0, 3))), (V{img10}));
  // An offset equal to the number of rows gives an empty page, not an error.
  EXPECT_EQ(test::record_ids(grid(test::all_items("name_asc", 1, 4))), V{});
  EXPECT_EQ(test::record_ids(grid(test::all_items("name_asc", 10'000'000, 1))), (V{upper, img2, img10}));
}

// The item with the higher id is added first, so insertion order cannot pass for the expected
// order of the equal sizes.
TEST_F(GridRecordsTest, SizeOrderBreaksTiesByAscendingId) {
  const std::string b = add({.name = "b.png", .id = hex_id(0xB), .file_size = 5});
  const std::string a = add({.name = "a.png", .id = hex_id(0xA), .file_size = 5});
  const std::string big = add({.name = "c.png", .id = hex_id(0xC), .file_size = 9});
  EXPECT_EQ(test::record_ids(grid(test::all_items("size_desc"))), (std::vector<std::string>{big, a, b}));
}

// A whole result by size is sorted in memory, a page of it by SQL: both must give one order.
TEST_F(GridRecordsTest, SizeOrderOfAWholeResultIsTheSqlOrder) {
  // Seven sizes and five times repeat together after 35 rows, so rows 0 to 24 tie with rows 35 to
  // 59 on both and only the id can order them. The first set of extras ties on size and time too,
  // with ids that differ in letter case or length.
  for (int n = 0; n < 60; ++n) {
    add({.name = "s" + std::to_string(n) + ".png", .file_size = n % 7, .created_at = 100 + n % 5});
  }
  const std::string extras =
      R"([{"id":"ZZ-upper","media_type":"image","created_at":101,"modified_at":0,"file_name":"u","file_size":3},)"
      R"({"id":"aa","media_type":"image","created_at":101,"modified_at":0,"file_name":"v","file_size":3},)"
      R"({"id":"a","media_type":"image","created_at":101,"modified_at":0,"file_name":"w","file_size":3}])";
  // A size that is not an integer: SQL's order of mixed types decides.
  const std::string odd_extras =
      R"([{"id":"t","media_type":"image","created_at":1,"modified_at":0,"file_name":"t","file_size":"big"},)"
      R"({"id":"n","media_type":"image","created_at":1,"modified_at":0,"file_name":"n"},)"
      R"({"id":"r","media_type":"image","created_at":1,"modified_at":0,"file_name":"r","file_size":2.5}])";
  // SQLite ranks NULL below numbers and numbers below text. In descending order the size "big"
  // therefore comes first, 2.5 falls between the 3s and the 2s, and the missing size comes last.
  for (const std::string& extra : {std::string(), extras, odd_extras}) {
    for (std::uint64_t offset : {0u, 7u, 500u}) {
      // The same rows are asked for in two ways: limit 0 takes the in-memory sort, while 9'999'999
      // exceeds the row count but still sorts in SQL. Offset 500 lies past the end, so both must
      // then be empty.
      SearchFilter whole = test::all_items("size_desc", 0, offset);
      SearchFilter paged = test::all_items("size_desc", 9'999'999, offset);
      std::optional<std::string> json;
      if (!extra.empty()) json = extra;
      // The lambda ends the connection handle's life before the next query takes its own.
      Result<std::string> in_memory = [&] {
        auto c = conn();
        return query_catalog_records(*c, whole, json);
      }();
      Result<std::string> by_sql = [&] {
        auto c = conn();
        return query_catalog_records(*c, paged, json);
      }();
      ASSERT_TRUE(in_memory) << in_memory.error();
      ASSERT_TRUE(by_sql) << by_sql.error();
      // Comparing ids first makes a wrong order readable in the failure message; the comparison of
      // the raw bytes then covers the other fields.
      EXPECT_EQ(test::record_ids(*in_memory), test::record_ids(*by_sql)) << extra << " from " << offset;
      EXPECT_EQ(*in_memory, *by_sql);
    }
  }
}

TEST_F(GridRecordsTest, ExtraItemsAreMergedUnfilteredUnlessCatalogued) {
  const std::string catalogued =
      add({.name = "cat.png", .id = hex_id(1), .created_at = 200, .width = 1, .height = 1});
  SearchFilter favourites = test::all_items();
  favourites.only_favorites = true;  // the catalogued item is no favourite
  // The first extra repeats a catalogued id and has no file name, which would fail the query if it
  // were read. It is dropped because the catalog knows the id, even though the filter hides that
  // catalog row. The third is no favourite and still appears, since extras are not filtered.
  const std::string extras =
      "[{\"id\":\"" + catalogued +
      "\",\"media_type\":\"image\",\"created_at\":1,\"modified_at\":1},"
      "{\"id\":\"" +
      hex_id(2) +
      "\",\"width\":640,\"height\":480,\"media_type\":\"video\",\"created_at\":300,"
      "\"modified_at\":0,\"file_name\":\"clip.mp4\",\"has_metadata\":2,\"is_favorite\":true,\"rating\":false,"
      "\"file_size\":7},"
      "{\"id\":\"" +
      hex_id(3) +
      "\",\"media_type\":\"image\",\"created_at\":100,\"modified_at\":0,"
      "\"file_name\":\"\"}]";
  Result<std::string> merged = grid_with(favourites, extras);
  ASSERT_TRUE(merged) << merged.error();
  std::vector<test::DecodedRecord> records = test::decode_records(*merged);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id_hex, hex_id(2));  // the extras take part in the order
  EXPECT_EQ(records[0].aspect, 1.333f);
  EXPECT_EQ(records[0].media_index, 1u);
  // JSON true and false are stored as 1 and 0.
  EXPECT_EQ(records[0].is_favorite, 1u);
  EXPECT_EQ(records[0].rating, 0u);
  EXPECT_EQ(records[0].has_metadata, 2u);
  EXPECT_EQ(records[0].first_code_point, static_cast<std::uint32_t>('c'));
  EXPECT_EQ(records[1].id_hex, hex_id(3));
  EXPECT_EQ(records[1].first_code_point, static_cast<std::uint32_t>('#'));

  // Extras are sorted by name with the catalog's rows.
  Result<std::string> by_name = grid_with(test::all_items("name_asc"), extras);
  ASSERT_TRUE(by_name) << by_name.error();
  // The empty name sorts first, then cat.png before clip.mp4. The catalogued item appears once,
  // with the name from its catalog row.
  EXPECT_EQ(test::record_ids(*by_name), (std::vector<std::string>{hex_id(3), catalogued, hex_id(2)}));
}

TEST_F(GridRecordsTest, UnreadableRowsFailTheWholeQuery) {
  // A readable row is present, so a query that merely skipped the bad extra would succeed and be
  // caught here.
  add({.name = "good.png", .id = hex_id(1)});
  // The JSON entries each have a single fault. An empty file name and absent sides are valid, so
  // they cannot be the cause of a failure.
  const std::pair<const char*, std::string> extras[] = {
      {"no media type", R"([{"id":"x","created_at":1,"modified_at":1,"file_name":""}])"},
      {"no creation time", R"([{"id":"x","media_type":"image","modified_at":1,"file_name":""}])"},
      {"no file name", R"([{"id":"x","media_type":"image","created_at":1,"modified_at":1}])"},
      {"fractional width",
       R"([{"id":"x","media_type":"image","created_at":1,"modified_at":1,"file_name":"","width":1.5}])"},
      {"negative height",
       R"([{"id":"x","media_type":"image","created_at":1,"modified_at":1,"file_name":"","height":-1}])"},
      {"not JSON", "[{"},
  };
  for (const auto& [name, json] : extras) {
    Result<std::string> records = grid_with(test::all_items(), json);
    EXPECT_FALSE(records) << name;
  }
  // The name order goes through the in-memory path, which must reject a row without a creation
  // time as well.
  Result<std::string> name_sorted = grid_with(test::all_items("name_desc"), extras[1].second);
  EXPECT_FALSE(name_sorted);

  // The same rule for a catalog row: text in the time column makes the whole load fail with the
  // store's message.
  exec("UPDATE items SET created_at = 'soon'");
  Result<std::string> broken = load_grid_binary(db(), test::all_items());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("invalid column type"), std::string::npos) << broken.error();
}

// A search for digits alone finds the item generated with that seed; the seed is no substring match.
TEST_F(GridRecordsTest, ASearchForDigitsFindsTheItemOfThatSeed) {
  add({.name = "a.png", .id = hex_id(1)});
  add({.name = "b.png", .id = hex_id(2)});
  add({.name = "c.png", .id = hex_id(3)});
  exec("INSERT INTO metadata (item_id, tool_type, seed) VALUES ('" + hex_id(1) + "', 'sd_webui', 31337), ('" +
       hex_id(2) + "', 'sd_webui', 313370)");
  SearchFilter search = test::all_items();
  // The spaces around the digits must be ignored for the text to count as a seed.
  search.query = " 31337 ";
  EXPECT_EQ(test::record_ids(grid(search)), std::vector<std::string>{hex_id(1)});
  // 3133 is the beginning of both stored seeds, so an empty answer shows that seeds are compared
  // as whole numbers.
  search.query = "3133";
  EXPECT_TRUE(test::record_ids(grid(search)).empty());
}

TEST_F(GridRecordsTest, FilterConditionsApplyAndStoreErrorsPassThrough) {
  add({.name = "a.png", .id = hex_id(1)});
  add({.name = "b.mp4", .id = hex_id(2), .media_type = "video"});
  SearchFilter videos = test::all_items();
  videos.media_type = MediaType::Video;
  EXPECT_EQ(test::record_ids(grid(videos)), std::vector<std::string>{hex_id(2)});
  // Two items take 64 bytes, 32 for a record: 16 of id and 16 for the remaining fields.
  EXPECT_EQ(grid(test::all_items()).size(), 64u);

  // Only a text search needs this table, so removing it makes the search fail inside the store,
  // and the message must reach the caller unchanged enough to name the cause.
  exec("DROP TABLE items_fts");
  SearchFilter search = test::all_items();
  search.query = "a";
  Result<std::string> failed = load_grid_binary(db(), search);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("no such table"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace lorvane::gallery
