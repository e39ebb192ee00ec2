// The window's geometry in the JSON forms the page reads.
#include "platform/desktop.h"

#include "common/json.h"

namespace lorvane::platform {

std::string position_json(PhysicalPosition position) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("x");
  writer.i64(position.x);
  writer.key("y");
  writer.i64(position.y);
  writer.end_object();
  return out;
}

std::string size_json(PhysicalSize size) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("width");
  writer.u64(size.width);
  writer.key("height");
  writer.u64(size.height);
  writer.end_object();
  return out;
}

}  // namespace lorvane::platform
