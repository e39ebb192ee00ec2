// Tests of the natural comparator and the catalog name order.
#include "gallery/natural_sort.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace lorvane::gallery {
namespace {

struct CompareCase {
  std::string a;
  std::string b;
  int expected;  // sign of natural_compare(a, b)
};

TEST(NaturalCompare, OrdersByTheTable) {
  const std::string thirty_a = "x" + std::string(29, '9') + "8";  // 30-digit runs
  const std::string thirty_b = "x" + std::string(29, '9') + "9";
  const CompareCase cases[] = {
      {"img2", "img10", -1},
      {"img02", "img2", 1},  // equal value, more leading zeros
      {"img007", "img7", 1},
      {"img00", "img0", 1},  // all-zero runs have no significant digits
      {"x9", "x10", -1},
      {"9a", "10", -1},
      {"IMG1.png", "img1.png", 0},
      {"a", "a1", -1},
      {"", "a", -1},
      {"", "", 0},
      {"a-1", "a.1", -1},
      {"a.1", "a1", -1},
      {"a1", "a_1", -1},
      {"a_1", "ab", -1},
      {"[", "A", -1},  // A folds to 0x61, after 0x5B
      {"Z", "[", 1},
      {"zzz", "\xc3\xa9", -1},  // a non-ASCII first letter after all ASCII
      {"\xe5\x86\x99", "\xc3\xa9", 1},  // code-point order of the UTF-8 bytes
      {"\xef\xbc\x92", "\xef\xbc\x91\xef\xbc\x90", 1},  // full-width digits are plain bytes
      {thirty_a, thirty_b, -1},
      {"x" + std::string(30, '9'), "x1" + std::string(30, '0'), -1},
      {"page12b", "page12a", 1},
      {"a10b2", "a10b10", -1},
      {"1.5", "1.10", -1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(natural_compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(natural_compare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

using Id = std::array<std::uint8_t, 16>;

NameSortRow row(std::string_view name, std::int64_t created_at, const Id& id) {
  return NameSortRow{name, created_at, id.data()};
}

TEST(CatalogNameOrder, TiesGoToTheNewerThenTheSmallerIdInBothDirections) {
  const Id low{0x01};
  const Id high{0x02};
  const Id top{0xF0};
  std::vector<NameSortRow> rows = {
      row("z9", 5, low),  row("IMG1.png", 10, high), row("img1.png", 20, top), row("img1.png", 10, low),
      row("z10", 1, low), row("a", 0, low),
  };
  auto names = [](const std::vector<NameSortRow>& sorted) {
    std::vector<std::string> out;
    for (const NameSortRow& r : sorted) {
      out.push_back(std::string(r.file_name) + "@" + std::to_string(r.created_at) + "#" + std::to_string(r.id[0]));
    }
    return out;
  };

  std::vector<NameSortRow> ascending = rows;
  natural_sort_run(ascending, NameDirection::kAscending);
  EXPECT_EQ(names(ascending), (std::vector<std::string>{"a@0#1", "img1.png@20#240", "img1.png@10#1",
                                                        "IMG1.png@10#2", "z9@5#1", "z10@1#1"}));

  std::vector<NameSortRow> descending = rows;
  natural_sort_run(descending, NameDirection::kDescending);
  EXPECT_EQ(names(descending), (std::vector<std::string>{"z10@1#1", "z9@5#1", "img1.png@20#240", "img1.png@10#1",
                                                         "IMG1.png@10#2", "a@0#1"}));

  // Id bytes compare unsigned, first byte most significant.
  const Id later{0x00, 0xFF};
  const Id sooner{0x01, 0x00};
  EXPECT_EQ(catalog_name_compare(row("n", 1, later), row("n", 1, sooner), NameDirection::kDescending), -1);
  EXPECT_EQ(catalog_name_compare(row("n", 1, low), row("n", 1, low), NameDirection::kAscending), 0);
}

}  // namespace
}  // namespace lorvane::gallery
