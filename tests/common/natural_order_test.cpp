// Tests of the natural comparator and its sort keys.
#include "common/natural_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvane::text {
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
      {"zzz", "\xc3\xa9", -1},                          // a non-ASCII first letter after all ASCII
      {"\xe5\x86\x99", "\xc3\xa9", 1},                  // code-point order of the UTF-8 bytes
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

// Names from pieces that meet every rule of the order: digit runs with and without leading zeros, runs of
// 255 digits and more, folded letters, the bytes around the digits and the letters, and UTF-8.
std::vector<std::string> generated_names() {
  const std::vector<std::string> pieces = {"a",
                                           "A",
                                           "b",
                                           "z",
                                           "Z",
                                           "_",
                                           "-",
                                           ".",
                                           " ",
                                           "[",
                                           "0",
                                           "00",
                                           "1",
                                           "01",
                                           "007",
                                           "7",
                                           "10",
                                           "99",
                                           "100",
                                           std::string(255, '9'),
                                           std::string(256, '1'),
                                           std::string(254, '0') + "5",
                                           "\xc3\xa9",
                                           "img",
                                           "IMG_",
                                           "ComfyUI_",
                                           "photo (",
                                           ")"};
  std::vector<std::string> names = {""};
  std::uint64_t state = 42;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int n = 0; n < 3000; ++n) {
    std::string name;
    const std::uint64_t parts = 1 + next() % 6;
    for (std::uint64_t p = 0; p < parts; ++p) name += pieces[next() % pieces.size()];
    names.push_back(std::move(name));
  }
  return names;
}

TEST(NaturalKey, KeysThatDifferOrderAsTheComparatorDoes) {
  const std::vector<std::string> names = generated_names();
  std::size_t decided = 0;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    for (std::size_t j : {i + 1, (i * 7919) % names.size()}) {
      const auto ka = natural_key(names[i]);
      const auto kb = natural_key(names[j]);
      if (ka == kb) continue;
      ++decided;
      ASSERT_EQ(ka < kb ? -1 : 1, natural_compare(names[i], names[j])) << names[i] << " vs " << names[j];
    }
  }
  EXPECT_GT(decided, names.size());  // the keys settle most pairs
}

}  // namespace
}  // namespace lorvane::text
