// Tests of the search filter: reading it strictly, the conditions and orders it builds, and what those
// conditions keep when they run against a real catalog.
#include "gallery/search_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_record.h"
#include "gallery/item_queries.h"
#include "gallery/support/gallery_fixture.h"

namespace lorvane::gallery {
namespace {

// The five members that must be present, without braces so that others can follow. The remaining
// nine may be left out.
constexpr std::string_view kMinimal =
    R"("only_favorites":false,"only_with_metadata":false,"sort_by":"date_desc","limit":10,"offset":0)";

// The comma is added only when something follows, as JSON allows none before the closing brace.
// Cases that change one of the five required members are written out in full instead, since
// appending it here would give the key twice.
std::string object_with(std::string_view members) {
  std::string text = "{";
  text += kMinimal;
  if (!members.empty()) {
    text += ",";
    text += members;
  }
  text += "}";
  return text;
}

// Text that is not JSON at all is recorded as a test failure here, so a slip in a case's own text
// cannot pass for a refusal by the filter's type rules.
Result<SearchFilter> read_filter(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << value.error();
  if (!value) return std::move(value).take_error();
  return json::from_value<SearchFilter>(*value);
}

// The error need only occur somewhere in the message, so a case can name just the part that
// matters to it.
struct ReadCase {
  const char* name;
  std::string json;
  const char* error;  // a part of the refusal, or null when accepted
};

TEST(SearchFilterReading, AcceptsAndRefusesByTheTypeRules) {
  // The rules in brief: keys match by exact case, and an unknown key is skipped whatever its
  // value, so "Limit" with a text does no harm. Null stands for absence only where a member may be
  // empty; booleans and sort_by refuse it. Numbers must fit their type: 4294967295 is the last u32
  // and one more is refused. The array form needs all fourteen places, with null for an empty one.
  const ReadCase cases[] = {
      {"minimal object", object_with(""), nullptr},
      {"unknown keys ignored", object_with(R"("foo":1,"Limit":"x")"), nullptr},
      {"nulls mean absent",
       object_with(R"("query":null,"media_types":null,"max_dimension":null,"date_to":null)"), nullptr},
      {"negative dates", object_with(R"("date_from":-86400,"date_to":-1)"), nullptr},
      {"largest max_dimension", object_with(R"("max_dimension":4294967295)"), nullptr},
      {"missing limit", R"({"only_favorites":false,"only_with_metadata":false,"sort_by":"x","offset":0})",
       "missing field `limit`"},
      {"missing sort_by", R"({"only_favorites":false,"only_with_metadata":false,"limit":1,"offset":0})",
       "missing field `sort_by`"},
      {"missing only_favorites", R"({"only_with_metadata":false,"sort_by":"x","limit":1,"offset":0})",
       "missing field `only_favorites`"},
      {"keys are case-sensitive",
       R"({"Only_favorites":false,"only_with_metadata":false,"sort_by":"x","limit":1,)"
       R"("offset":0})",
       "missing field `only_favorites`"},
      {"null only_without_metadata", object_with(R"("only_without_metadata":null)"),
       "invalid type: null, expected a boolean"},
      {"integer for a boolean", object_with(R"("only_without_metadata":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"null sort_by",
       R"({"only_favorites":false,"only_with_metadata":false,"sort_by":null,"limit":1,"offset":0})",
       "invalid type: null, expected a string"},
      {"fraction limit",
       R"({"only_favorites":false,"only_with_metadata":false,"sort_by":"x","limit":2.5,"offset":0})",
       "invalid type: floating point `2.5`, expected u64"},
      {"negative offset",
       R"({"only_favorites":false,"only_with_metadata":false,"sort_by":"x","limit":1,"offset":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"text offset",
       R"({"only_favorites":false,"only_with_metadata":false,"sort_by":"x","limit":1,"offset":"0"})",
       "invalid type: string \"0\", expected u64"},
      {"max_dimension too large", object_with(R"("max_dimension":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative max_dimension", object_with(R"("max_dimension":-1)"), "expected u32"},
      {"fraction date", object_with(R"("date_to":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {"capitalised media type", object_with(R"("media_type":"Image")"),
       "invalid value: string \"Image\", expected one of `image`, `video`, `audio`, `text`, `archive`, "
       "`other`"},
      {"unknown media type in the list", object_with(R"("media_types":["image","gif"])"),
       "invalid value: string \"gif\""},
      {"media types as a word", object_with(R"("media_types":"image")"), "expected a sequence"},
      {"number as an extension", object_with(R"("extensions":["png",1])"),
       "invalid type: integer `1`, expected a string"},
      {"number as a query", object_with(R"("query":5)"), "expected a string"},
      {"array of fourteen", R"([" cat ","/a","video",null,["png"],true,false,false,256,"name_asc",5,6,-1,2])",
       nullptr},
      {"array of thirteen", R"([null,null,null,null,null,false,false,false,null,"x",1,0,null])",
       "invalid length 13"},
      {"not a record", R"("date_desc")", "expected struct SearchFilter"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SearchFilter> filter = read_filter(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(filter) << filter.error();
    } else {
      // Stops at the first case that was wrongly accepted, because the next line reads an error
      // that a success does not have.
      ASSERT_FALSE(filter);
      EXPECT_NE(filter.error().find(c.error), std::string::npos) << filter.error();
    }
  }
}

// In the array form only the position names a field, so moving a field in the declared order
// changes the meaning of every array already written. This test and the key order in the writing
// test pin that order down.
TEST(SearchFilterReading, ArrayFormFillsFieldsInDeclaredOrder) {
  Result<SearchFilter> filter =
      read_filter(R"([" cat ","/a","video",["image"],["png"],true,false,true,256,"name_asc",5,6,-1,2])");
  ASSERT_TRUE(filter) << filter.error();
  // The spaces are still there: reading keeps the text as sent, and trimming happens when the
  // conditions are built.
  EXPECT_EQ(filter->query, " cat ");
  EXPECT_EQ(filter->folder_path, "/a");
  // Both the single type and the list are kept as read; which of them counts is decided when the
  // conditions are built.
  EXPECT_EQ(filter->media_type, MediaType::Video);
  EXPECT_EQ(filter->media_types, std::vector<MediaType>{MediaType::Image});
  EXPECT_EQ(filter->extensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(filter->only_favorites);
  EXPECT_FALSE(filter->only_with_metadata);
  EXPECT_TRUE(filter->only_without_metadata);
  EXPECT_EQ(filter->max_dimension, 256u);
  EXPECT_EQ(filter->sort_by, "name_asc");
  EXPECT_EQ(filter->limit, 5u);
  EXPECT_EQ(filter->offset, 6u);
  EXPECT_EQ(filter->date_from, -1);
  EXPECT_EQ(filter->date_to, 2);
}

TEST(SearchFilterWriting, WritesAllFourteenKeysAndReadsBack) {
  // The text below shows what this helper starts from: no choice made, newest first, limit 0 and
  // offset 0. Tests that run a query must therefore raise the limit.
  SearchFilter empty = test::all_items();
  EXPECT_EQ(
      search_filter_json(empty),
      R"({"query":null,"folder_path":null,"media_type":null,"media_types":null,"extensions":null,)"
      R"("only_favorites":false,"only_with_metadata":false,"only_without_metadata":false,)"
      R"("max_dimension":null,"sort_by":"date_desc","limit":0,"offset":0,"date_from":null,"date_to":null})");

  SearchFilter full = test::all_items("size_desc", 7, 3);
  // The quotes must be escaped in the JSON text for the round trip to succeed.
  full.query = "a \"b\"";
  full.folder_path = "/x";
  full.media_type = MediaType::Audio;
  full.media_types = std::vector<MediaType>{MediaType::Text, MediaType::Other};
  // An empty list is not the same as none: as a condition it matches nothing, while an absent list
  // sets no condition. It must not turn into null on the way.
  full.extensions = std::vector<std::string>{};
  full.only_without_metadata = true;
  // Zero is a real bound here and has to come back as 0, not as absent.
  full.max_dimension = 0;
  full.date_from = -5;
  full.date_to = 9;
  Result<SearchFilter> back = read_filter(search_filter_json(full));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
}

// Quotes mark text, so a number bound as text ('5') differs from one bound as an integer (5). A
// value of another kind makes std::get throw and fails the test.
std::string show(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return "'" + *text + "'";
  return std::to_string(std::get<std::int64_t>(value));
}

std::vector<std::string> shown(const std::vector<SqlValue>& values) {
  std::vector<std::string> out;
  for (const SqlValue& v : values) out.push_back(show(v));
  return out;
}

// The fragments are compared as exact SQL text, and the values as one flat list in the order of
// the question marks.
struct BuildCase {
  const char* name;
  SearchFilter filter;
  std::vector<std::string> fragments;
  std::vector<std::string> params;
};

// Starts from a filter that builds no condition at all, so whatever appears in the result comes
// from the one change made.
SearchFilter with(auto&& change) {
  SearchFilter filter = test::all_items();
  change(filter);
  return filter;
}

const std::string kSearch =
    "(items.id IN (SELECT m.item_id FROM items_fts f JOIN items_fts_map m ON m.rowid = f.rowid WHERE "
    "items_fts "
    "MATCH ?) OR items.id IN (SELECT item_id FROM metadata WHERE positive_prompt LIKE ? OR negative_prompt "
    "LIKE "
    "? OR tags_json LIKE ? OR model_name LIKE ?) OR file_name LIKE ?)";
// A text of digits alone also matches a stored seed: the same condition with a seventh value.
const std::string kSeedSearch =
    kSearch.substr(0, kSearch.size() - 1) + " OR items.id IN (SELECT item_id FROM metadata WHERE seed = ?))";
// The first value is the path without its trailing separator, for the exact test; the other two
// are the path with one, for the prefix test. "/photos/" gives '/photos' and twice '/photos/',
// which keeps "/photos2" out. The root stays "/" in both roles. Because substr is used and not
// LIKE, a percent sign or low line in a folder name has no special meaning.
const std::string kFolder =
    "directory_id IN (SELECT id FROM directories WHERE path = ? OR substr(lower(path), 1, length(?)) = "
    "lower(?))";

TEST(BuildItemQueryFilter, EachConditionWithItsValues) {
  // Pins the expected texts themselves, as they are pieced together from several literals where a
  // blank is easily lost. The seed form drops the closing bracket and adds 62 characters: 277 - 1
  // + 62 = 338.
  ASSERT_EQ(kSearch.size(), 277u);
  ASSERT_EQ(kSeedSearch.size(), 338u);
  // Search text is trimmed, the wide space U+3000 included, and nothing left means no condition.
  // It is bound once as a quoted phrase and five times as a pattern. Quotes are dropped from the
  // phrase, where they would end it early. ASCII digits alone add a seventh value, an integer, up
  // to 9223372036854775807, the largest signed 64-bit number; one more stays text.
  const BuildCase cases[] = {
      {"no choice made", test::all_items(), {}, {}},
      {"white space only", with([](SearchFilter& f) { f.query = " \t\u3000 "; }), {}, {}},
      {"trimmed text",
       with([](SearchFilter& f) { f.query = "\u3000 red sky \n"; }),
       {kSearch},
       {"'\"red sky\"'", "'%red sky%'", "'%red sky%'", "'%red sky%'", "'%red sky%'", "'%red sky%'"}},
      {"quotes leave the phrase, stay in the patterns",
       with([](SearchFilter& f) { f.query = "say \"hi\""; }),
       {kSearch},
       {"'\"say hi\"'", "'%say \"hi\"%'", "'%say \"hi\"%'", "'%say \"hi\"%'", "'%say \"hi\"%'",
        "'%say \"hi\"%'"}},
      {"percent and low line bound unchanged",
       with([](SearchFilter& f) { f.query = "100%_x"; }),
       {kSearch},
       {"'\"100%_x\"'", "'%100%_x%'", "'%100%_x%'", "'%100%_x%'", "'%100%_x%'", "'%100%_x%'"}},
      {"digits alone may be a seed",
       with([](SearchFilter& f) { f.query = " 1234567890 "; }),
       {kSeedSearch},
       {"'\"1234567890\"'", "'%1234567890%'", "'%1234567890%'", "'%1234567890%'", "'%1234567890%'",
        "'%1234567890%'", "1234567890"}},
      {"the largest stored seed",
       with([](SearchFilter& f) { f.query = "9223372036854775807"; }),
       {kSeedSearch},
       {"'\"9223372036854775807\"'", "'%9223372036854775807%'", "'%9223372036854775807%'",
        "'%9223372036854775807%'", "'%9223372036854775807%'", "'%9223372036854775807%'",
        "9223372036854775807"}},
      {"digits beyond every stored seed are text only",
       with([](SearchFilter& f) { f.query = "9223372036854775808"; }),
       {kSearch},
       {"'\"9223372036854775808\"'", "'%9223372036854775808%'", "'%9223372036854775808%'",
        "'%9223372036854775808%'", "'%9223372036854775808%'", "'%9223372036854775808%'"}},
      {"digits with anything else are text only",
       with([](SearchFilter& f) { f.query = "-42"; }),
       {kSearch},
       {"'\"-42\"'", "'%-42%'", "'%-42%'", "'%-42%'", "'%-42%'", "'%-42%'"}},
      {"full-width digits are text only",
       with([](SearchFilter& f) { f.query = "\uFF14\uFF12"; }),
       {kSearch},
       {"'\"\uFF14\uFF12\"'", "'%\uFF14\uFF12%'", "'%\uFF14\uFF12%'", "'%\uFF14\uFF12%'", "'%\uFF14\uFF12%'",
        "'%\uFF14\uFF12%'"}},
      {"folder with a trailing separator",
       with([](SearchFilter& f) { f.folder_path = "/photos/"; }),
       {kFolder},
       {"'/photos'", "'/photos/'", "'/photos/'"}},
      {"the root keeps its separator",
       with([](SearchFilter& f) { f.folder_path = "/"; }),
       {kFolder},
       {"'/'", "'/'", "'/'"}},
      {"doubled root", with([](SearchFilter& f) { f.folder_path = "//"; }), {kFolder}, {"'/'", "'/'", "'/'"}},
      {"empty folder is present",
       with([](SearchFilter& f) { f.folder_path = ""; }),
       {kFolder},
       {"''", "'/'", "'/'"}},
      {"empty type list hides media_type",
       with([](SearchFilter& f) {
         // The list wins as soon as it is present. Being empty it sets no condition, and the
         // single type is not used in its place.
         f.media_types = std::vector<MediaType>{};
         f.media_type = MediaType::Video;
       }),
       {},
       {}},
      {"media_type alone",
       with([](SearchFilter& f) { f.media_type = MediaType::Video; }),
       {"media_type = ?"},
       {"'video'"}},
      {"type list",
       with([](SearchFilter& f) {
         // One question mark is written for each entry, and the single type set beside the list is
         // left out.
         f.media_types = std::vector<MediaType>{MediaType::Image, MediaType::Archive};
         f.media_type = MediaType::Video;
       }),
       {"media_type IN (?,?)"},
       {"'image'", "'archive'"}},
      {"the three flags",
       with([](SearchFilter& f) {
         // The last two contradict each other, yet both are written out: the builder combines the
         // choices without judging them. The dividing value is 3, and anything lower counts as
         // without metadata.
         f.only_favorites = true;
         f.only_with_metadata = true;
         f.only_without_metadata = true;
       }),
       {"is_favorite = 1", "has_metadata = 3", "has_metadata < 3"},
       {}},
      {"max_dimension",
       with([](SearchFilter& f) { f.max_dimension = 256; }),
       {"(width IS NULL OR height IS NULL OR width > ? OR height > ?)"},
       {"256", "256"}},
      {"empty extension list matches nothing",
       with([](SearchFilter& f) { f.extensions = std::vector<std::string>{}; }),
       {"0"},
       {}},
      {"extensions lower-cased without leading dots",
       with([](SearchFilter& f) {
         // Every leading dot goes, not just the first, and lower case reaches beyond ASCII, as the
         // last entry shows.
         f.extensions = std::vector<std::string>{".JPG", "..png", "WEBP", "Ä"};
       }),
       {"extension IN (?,?,?,?)"},
       {"'jpg'", "'png'", "'webp'", "'ä'"}},
      {"date bounds, even crossed",
       with([](SearchFilter& f) {
         // The bounds are not swapped when they cross; both conditions are written as given and
         // together match nothing.
         f.date_from = 10;
         f.date_to = -5;
       }),
       {"created_at >= ?", "created_at <= ?"},
       {"10", "-5"}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemQueryParts parts = build_item_query_filter(c.filter);
    EXPECT_EQ(parts.where_fragments, c.fragments);
    EXPECT_EQ(shown(parts.params), c.params);
  }
}

// The fields are set in the reverse of the expected order, so the order of the result can only
// come from the builder.
TEST(BuildItemQueryFilter, ConditionsComeInTheirFixedOrder) {
  SearchFilter f = test::all_items();
  f.date_to = 2;
  f.date_from = 1;
  f.extensions = std::vector<std::string>{"png"};
  f.max_dimension = 5;
  f.only_without_metadata = true;
  f.only_with_metadata = true;
  f.only_favorites = true;
  f.media_type = MediaType::Image;
  f.folder_path = "/a";
  f.query = "q";
  ItemQueryParts parts = build_item_query_filter(f);
  // The loop below reads ten entries by index, so a shorter list has to end the test here.
  ASSERT_EQ(parts.where_fragments.size(), 10u);
  const char* starts[] = {"(items.id IN",     "directory_id IN",  "media_type = ?", "is_favorite",
                          "has_metadata = 3", "has_metadata < 3", "(width IS NULL", "extension IN",
                          "created_at >=",    "created_at <="};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(parts.where_fragments[i].starts_with(starts[i])) << i;
  // Values are bound by position, so they must follow the order of the fragments: six for the
  // search, three for the folder, one type, two for the size, one extension and two dates. The
  // flags bind none.
  EXPECT_EQ(shown(parts.params),
            (std::vector<std::string>{"'\"q\"'", "'%q%'", "'%q%'", "'%q%'", "'%q%'", "'%q%'", "'/a'", "'/a/'",
                                      "'/a/'", "'image'", "5", "5", "'png'", "1", "2"}));
}

TEST(BuildItemQueryFilter, SortKeysAndTheirOrderClauses) {
  // Keys are matched exactly. Another case, an empty text or an unknown key such as "size_asc"
  // falls back to newest first without an error. Ties under the name and size orders go to the
  // newer item, whatever the direction of the main key.
  const std::pair<const char*, const char*> cases[] = {
      {"date_asc", " ORDER BY created_at ASC, file_name ASC"},
      {"name_asc", " ORDER BY file_name ASC, created_at DESC"},
      {"name_desc", " ORDER BY file_name DESC, created_at DESC"},
      {"size_desc", " ORDER BY file_size DESC, created_at DESC"},
      {"date_desc", " ORDER BY created_at DESC, file_name DESC"},
      {"Date_asc", " ORDER BY created_at DESC, file_name DESC"},
      {"", " ORDER BY created_at DESC, file_name DESC"},
      {"size_asc", " ORDER BY created_at DESC, file_name DESC"},
  };
  for (const auto& [sort_by, clause] : cases) {
    EXPECT_EQ(build_item_query_filter(test::all_items(sort_by)).order_by, clause) << sort_by;
  }
}

// What the conditions keep when they run: through the item list query, whose SQL is the builder's.
class FilterConditionsTest : public test::GalleryTest {
 protected:
  // Takes the filter by value, so raising the limit leaves the caller's copy alone.
  std::vector<std::string> names(SearchFilter filter) {
    filter.limit = 1000;
    Result<std::vector<MediaItem>> items = query_media_items(db(), filter);
    EXPECT_TRUE(items) << items.error();
    std::vector<std::string> out;
    // A failed query has already been recorded, and the empty list returned then lets the test go
    // on without touching a missing result.
    if (items) {
      for (const MediaItem& item : *items) out.push_back(item.directory + "|" + item.file_name);
    }
    // Sorting by bytes makes the checks independent of the query's own order. A folder's own files
    // follow those of its subfolders, since '/' comes before '|', and capitals come before small
    // letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FilterConditionsTest, SearchTextMatchesAsPhraseOrPatternAndNeverFails) {
  // This item can be found in three ways: by its file name, by its prompt and by its full-text
  // row. The word "sea" is in the last of these only.
  std::string sunset = add({.name = "sunset.png"});
  add_metadata(sunset, "red sky");
  add_fts(sunset, "red sky over the sea");
  add({.name = "100%_done.png"});
  add({.name = "1000 days.png"});
  add({.name = "x_y.png"});
  add({.name = "xzy.png"});
  std::string quote = add({.name = "quote.png"});
  add_metadata(quote, "say \"hello\"");
  add({.name = "tagged.png", .id = "tagged-id"});
  // These tags hold characters that have a meaning in full-text syntax, so they can be found only
  // if the search text is taken literally.
  add_metadata("tagged-id", "", R"(["near(", "or"])");

  auto search = [&](const std::string& text) {
    SearchFilter f = test::all_items();
    f.query = text;
    return names(f);
  };
  EXPECT_EQ(search("sea"), std::vector<std::string>{"/photos|sunset.png"});  // the full-text row alone
  EXPECT_EQ(search("sky sea"), std::vector<std::string>{});                  // one phrase, not two words
  // The outer blanks are trimmed, and the match ignores case.
  EXPECT_EQ(search("  RED SKY  "), std::vector<std::string>{"/photos|sunset.png"});
  // The percent sign is not escaped in the pattern, so "%100%%" finds any text with 100 in it,
  // "1000 days.png" included.
  EXPECT_EQ(search("100%"), (std::vector<std::string>{"/photos|100%_done.png", "/photos|1000 days.png"}));
  // The low line stands for any one character in a pattern, which lets "xzy.png" through as well.
  EXPECT_EQ(search("x_y"), (std::vector<std::string>{"/photos|x_y.png", "/photos|xzy.png"}));
  // The stored prompt contains the quotes, so the patterns match it even though the phrase has
  // lost them.
  EXPECT_EQ(search("say \"hello\""), std::vector<std::string>{"/photos|quote.png"});
  // An empty phrase matches nothing; the patterns still find the quote characters.
  EXPECT_EQ(search("\""), (std::vector<std::string>{"/photos|quote.png", "/photos|tagged.png"}));
  EXPECT_EQ(search("near("), std::vector<std::string>{"/photos|tagged.png"});

  // Full-text query syntax in the text is literal: none of it may fail the query.
  const char* syntax[] = {"\"\"\"",
                          "*",
                          "sun*",
                          "NEAR(red sky)",
                          "NEAR(",
                          "red OR sky",
                          "OR",
                          "AND",
                          "NOT",
                          "(",
                          ")",
                          "((red)",
                          "red)",
                          "-red",
                          "file_name:red",
                          "^red",
                          "{file_name}: red",
                          "red + sky",
                          "\"red",
                          "\\",
                          "'",
                          "%",
                          "_"};
  // Only success is checked here, not what is found. The query is run directly so that the failing
  // text can be named in the message.
  for (const char* text : syntax) {
    SearchFilter f = test::all_items();
    f.query = text;
    f.limit = 10;
    Result<std::vector<MediaItem>> items = query_media_items(db(), f);
    EXPECT_TRUE(items) << text << ": " << items.error();
  }
  // The engine reads its query text only up to a NUL character.
  EXPECT_EQ(search(std::string("red\0sky", 7)), std::vector<std::string>{"/photos|sunset.png"});
  // With nothing before the NUL, all that is required is that the query does not fail.
  SearchFilter only_nul = test::all_items();
  only_nul.query = std::string("\0", 1);
  Result<std::vector<MediaItem>> nul_items = query_media_items(db(), only_nul);
  EXPECT_TRUE(nul_items) << nul_items.error();
}

TEST_F(FilterConditionsTest, FolderMatchesItselfExactlyAndItsSubtreeWithoutCase) {
  // The folders are near misses of one another: a parent, a real subfolder, a subfolder of a
  // spelling with other capitals, and a sibling that merely begins with the same letters.
  add({.name = "root.png", .folder = "/"});
  add({.name = "a.png", .folder = "/photos"});
  add({.name = "b.png", .folder = "/photos/2024"});
  add({.name = "c.png", .folder = "/Photos/Sub"});
  add({.name = "d.png", .folder = "/photos2"});
  auto in = [&](const std::string& folder) {
    SearchFilter f = test::all_items();
    f.folder_path = folder;
    return names(f);
  };
  // "/photos2" is missing because the prefix compared is "/photos/" with its separator.
  // "/Photos/Sub" is present because that comparison ignores case.
  EXPECT_EQ(in("/photos"),
            (std::vector<std::string>{"/Photos/Sub|c.png", "/photos/2024|b.png", "/photos|a.png"}));
  EXPECT_EQ(in("/photos/"), in("/photos"));
  // The exact test keeps case; the subtree test does not.
  EXPECT_EQ(in("/PHOTOS"), (std::vector<std::string>{"/Photos/Sub|c.png", "/photos/2024|b.png"}));
  EXPECT_EQ(in("/photos/2024"), std::vector<std::string>{"/photos/2024|b.png"});
  // For the root the prefix is the single character "/", with which all five folders begin.
  EXPECT_EQ(in("/").size(), 5u);
  // No directory path is empty, and every one begins with the prefix "/".
  EXPECT_EQ(in("").size(), 5u);
  EXPECT_EQ(in("/nowhere"), std::vector<std::string>{});
}

TEST_F(FilterConditionsTest, TypesExtensionsFlagsSizesAndDates) {
  // Members left out take the helper's defaults. An omitted width or height counts as unknown, so
  // this video and "noext" have neither side.
  add({.name = "v.mp4", .media_type = "video", .created_at = 100});
  // Its sides are exactly at and below 256. The bound is tested with "greater than", so this
  // picture does not pass it and is hidden.
  add({.name = "big.JPG",
       .created_at = 200,
       .width = 256,
       .height = 200,
       .has_metadata = 3,
       .is_favorite = 1});
  // One pixel over the bound on one side is enough to keep an item. Its metadata value of 2 is
  // below 3, so it counts as having none.
  add({.name = "wide.png", .created_at = 300, .width = 257, .height = 10, .has_metadata = 2});
  // Both sides are known and small, so this one is hidden too: a height of 0 is a value, not an
  // unknown.
  add({.name = "tall.png", .created_at = 400, .width = 10, .height = 0});
  add({.name = "unknown.png", .created_at = 500, .width = 100});
  add({.name = "noext", .created_at = 600});

  auto names_of = [&](auto&& change) {
    SearchFilter f = test::all_items();
    change(f);
    std::vector<std::string> out;
    // Cuts the folder off at the bar. The order still holds, since the items here all share one
    // folder.
    for (std::string& n : names(f)) out.push_back(n.substr(n.find('|') + 1));
    return out;
  };
  using V = std::vector<std::string>;
  auto empty_type_list = [](SearchFilter& f) {
    f.media_types = std::vector<MediaType>{};
    f.media_type = MediaType::Video;
  };
  // All six items come back, not just the video: the empty list turns off the single type set
  // beside it.
  EXPECT_EQ(names_of(empty_type_list).size(), 6u);
  EXPECT_EQ(names_of([](SearchFilter& f) { f.media_type = MediaType::Video; }), V{"v.mp4"});
  EXPECT_EQ(names_of([](SearchFilter& f) { f.extensions = V{}; }), V{});
  // Stored extensions keep their case: "JPG" is not "jpg".
  EXPECT_EQ(names_of([](SearchFilter& f) {
              // The wanted extensions become "jpg" and "png" before they are compared, so the
              // capitals and dots given here make no difference.
              f.extensions = V{".jpg", "..PNG"};
            }),
            (V{"tall.png", "unknown.png", "wide.png"}));
  EXPECT_EQ(names_of([](SearchFilter& f) { f.only_favorites = true; }), V{"big.JPG"});
  EXPECT_EQ(names_of([](SearchFilter& f) { f.only_with_metadata = true; }), V{"big.JPG"});
  // Everything but "big.JPG", which makes five, with "wide.png" and its value of 2 among them.
  EXPECT_EQ(names_of([](SearchFilter& f) { f.only_without_metadata = true; }).size(), 5u);
  EXPECT_EQ(names_of([](SearchFilter& f) {
              // Both conditions apply at once, and no value is both equal to 3 and below it.
              f.only_with_metadata = true;
              f.only_without_metadata = true;
            }),
            V{});
  // 256 x 200 is hidden; a side over the bound or an unknown side keeps an item.
  EXPECT_EQ(names_of([](SearchFilter& f) { f.max_dimension = 256; }),
            (V{"noext", "unknown.png", "v.mp4", "wide.png"}));
  EXPECT_EQ(names_of([](SearchFilter& f) {
              // Both bounds are inclusive: the items dated exactly 200 and 400 are kept.
              f.date_from = 200;
              f.date_to = 400;
            }),
            (V{"big.JPG", "tall.png", "wide.png"}));
  EXPECT_EQ(names_of([](SearchFilter& f) {
              // Crossed bounds give an empty result, not an error.
              f.date_from = 400;
              f.date_to = 200;
            }),
            V{});
}

}  // namespace
}  // namespace lorvane::gallery
