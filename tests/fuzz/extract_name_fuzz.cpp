// The names extraction writes under: an entry name (the input after its first byte) becomes a file name
// and its numbered candidates for a name limit read from the first byte. Whatever the name, every
// candidate fits the limit, is one file name (no separator, no NUL, never "." or ".."), has a stem before
// its counter and extension, keeps valid UTF-8 valid, keeps the extension where the limit leaves room for
// it, and differs from the other numbered candidates.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "archive/extract.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using lorvane::fuzz::fail;

constexpr std::uint64_t kCounters[] = {0, 1, 2, 9, 10, 11, 99, 100, 12345, UINT64_MAX};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // From 24 bytes up: room for the longest counter and a stem.
  const std::size_t limit = 24 + data[0];
  const std::string_view entry = lorvane::fuzz::as_text(data + 1, size - 1);
  const std::string file = lorvane::archive::extract_file_name(entry);
  if (file.empty() || file == "." || file == "..") fail("no usable file name", entry);
  if (file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) fail("a separator kept", file);
  const bool utf8 = lorvane::text::is_valid_utf8(file);
  const std::size_t dot = file.rfind('.');
  const std::string_view extension =
      dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(file).substr(dot);

  std::set<std::string> seen;
  for (const std::uint64_t n : kCounters) {
    const std::string name = lorvane::archive::extract_candidate_name(file, n, limit);
    if (name.empty() || name.size() > limit) fail("a candidate outside the name limit", name);
    if (name == "." || name == "..") fail("a candidate naming a folder", name);
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) fail("a separator made", name);
    if (utf8 && !lorvane::text::is_valid_utf8(name)) fail("a character cut in two", name);
    if (n == 0 && file.size() <= limit && name != file) fail("a name that fits was changed", name);
    const std::string counter = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
    const bool keeps_extension = extension.size() + counter.size() < limit;
    if (keeps_extension && !name.ends_with(counter + std::string(extension)))
      fail("the counter or the extension lost", name);
    if (name.size() <= counter.size() + (keeps_extension ? extension.size() : 0))
      fail("a candidate without a stem", name);
    // The numbered candidates differ while each keeps the extension; the unnumbered one may equal one of
    // them (a stem that itself ends in " (5)"), which only moves extraction on to the next number.
    if (n != 0 && n <= 100 && extension.size() + 6 < limit && !seen.insert(name).second)
      fail("two counters give one name", name);
  }
  return 0;
}
