// The strict JSON reader and the writers: whatever reads, writes back to a text that reads as the same
// value in both styles, and reads the same as a prefix.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "fuzz/fuzz_support.h"

using lorvane::fuzz::fail;
namespace json = lorvane::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lorvane::fuzz::as_text(data, size);
  std::size_t consumed = 0;
  lorvane::Result<json::Value> prefix = json::parse_prefix(text, consumed);
  if (prefix.ok() && consumed > text.size()) fail("parse_prefix consumed more than the text");
  lorvane::Result<json::Value> value = json::parse(text);
  if (!value.ok()) return 0;
  if (!prefix.ok() || !(*prefix == *value)) fail("a whole JSON text reads otherwise as a prefix");
  for (json::Style style : {json::Style::kCompact, json::Style::kPretty}) {
    const std::string written = json::write(*value, style);
    lorvane::Result<json::Value> again = json::parse(written);
    if (!again.ok()) fail("written JSON does not read: " + again.error(), written);
    if (!(*again == *value)) fail("written JSON reads as another value", written);
  }
  return 0;
}
