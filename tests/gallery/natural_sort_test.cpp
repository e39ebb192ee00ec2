// Tests of the catalog name order and the in-memory name sort.
#include "gallery/natural_sort.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace lorvane::gallery {
namespace {

using Id = std::array<std::uint8_t, 16>;

// The row only borrows: it holds a view of the name and a pointer to the id's bytes, so both must
// outlive it.
NameSortRow row(std::string_view name, std::int64_t created_at, const Id& id) {
  return NameSortRow{name, created_at, id.data()};
}

TEST(CatalogNameOrder, TiesGoToTheNewerThenTheSmallerIdInBothDirections) {
  // Only the first byte is set; the other fifteen are zero.
  const Id low{0x01};
  const Id high{0x02};
  const Id top{0xF0};
  std::vector<NameSortRow> rows = {
      row("z9", 5, low),        row("IMG1.png", 10, high), row("img1.png", 20, top),
      row("img1.png", 10, low), row("z10", 1, low),        row("a", 0, low),
  };
  // Writes a row as name@time#first id byte in decimal, so 0xF0 shows as 240.
  auto names = [](const std::vector<NameSortRow>& sorted) {
    std::vector<std::string> out;
    for (const NameSortRow& r : sorted) {
      out.push_back(std::string(r.file_name) + "@" + std::to_string(r.created_at) + "#" +
                    std::to_string(r.id[0]));
    }
    return out;
  };

  // The img1 rows tie because case is ignored. Time 20 comes first although its id is the highest;
  // among the two at time 10 the smaller id leads.
  std::vector<NameSortRow> ascending = rows;
  natural_sort_run(ascending, NameDirection::kAscending);
  EXPECT_EQ(names(ascending), (std::vector<std::string>{"a@0#1", "img1.png@20#240", "img1.png@10#1",
                                                        "IMG1.png@10#2", "z9@5#1", "z10@1#1"}));

  // Only the names are reversed: z10 now precedes z9, while the img1 group keeps its inner order.
  std::vector<NameSortRow> descending = rows;
  natural_sort_run(descending, NameDirection::kDescending);
  EXPECT_EQ(names(descending), (std::vector<std::string>{"z10@1#1", "z9@5#1", "img1.png@20#240",
                                                         "img1.png@10#1", "IMG1.png@10#2", "a@0#1"}));

  // Id bytes compare unsigned, first byte most significant.
  const Id later{0x00, 0xFF};
  const Id sooner{0x01, 0x00};
  EXPECT_EQ(catalog_name_compare(row("n", 1, later), row("n", 1, sooner), NameDirection::kDescending), -1);
  EXPECT_EQ(catalog_name_compare(row("n", 1, low), row("n", 1, low), NameDirection::kAscending), 0);
}

// Names as catalogs hold them, many sharing a prefix that the sort keys cannot tell apart: the sort must
// fall back to the comparator for those.
std::vector<std::string> catalog_like_names() {
  const char* const stems[] = {"ComfyUI_", "comfyui_", "IMG_", "photo (", "a-", "a.", "a_", "image", "写真"};
  // The empty name and the bare zeros are edge cases that the generator below cannot produce.
  std::vector<std::string> names = {"", "0", "00"};
  // The fixed seed gives the same names in every run, so a failure can be repeated.
  std::uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the high bits, since the low bits of such a generator repeat after short periods.
    return state >> 33;
  };
  for (int n = 0; n < 3000; ++n) {
    std::string name = stems[next() % std::size(stems)];
    // Up to two leading zeros give names such as "007" and "7", equal in value but not in text.
    name += std::string(next() % 3, '0') + std::to_string(next() % 2000);
    if (next() % 2 == 0) name += ") " + std::to_string(next() % 30);
    name += next() % 3 == 0 ? ".PNG" : ".png";
    names.push_back(std::move(name));
  }
  return names;
}

TEST(NaturalSortRun, SortsAsTheCatalogNameOrderInBothDirections) {
  const std::vector<std::string> names = catalog_like_names();
  // Sized in advance so that the pointers kept in the rows stay valid.
  std::vector<std::array<std::uint8_t, 16>> ids(names.size());
  std::vector<NameSortRow> rows;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Stores k with its high byte first: 300 becomes 0x01, 0x2C. Every id is thus distinct.
    ids[k][0] = static_cast<std::uint8_t>(k >> 8);
    ids[k][1] = static_cast<std::uint8_t>(k);
    rows.push_back(NameSortRow{names[k], static_cast<std::int64_t>(k % 3), ids[k].data(), {}});
  }
  for (NameDirection direction : {NameDirection::kAscending, NameDirection::kDescending}) {
    std::vector<NameSortRow> sorted = rows;
    natural_sort_run(sorted, direction);
    for (std::size_t k = 1; k < sorted.size(); ++k) {
      // Strictly less, because distinct ids leave no two rows equal.
      ASSERT_LT(catalog_name_compare(sorted[k - 1], sorted[k], direction), 0)
          << sorted[k - 1].file_name << " before " << sorted[k].file_name;
    }
  }
}

}  // namespace
}  // namespace lorvane::gallery
