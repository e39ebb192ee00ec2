// The window's geometry in the JSON forms the page reads.
#include "platform/desktop.h"

#include "common/json.h"

namespace lorvane::platform {

std::string position_json(PhysicalPosition position) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.member("x", position.x);
  writer.member("y", position.y);
  writer.end_object();
  return out;
}

std::string size_json(PhysicalSize size) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.member("width", size.width);
  writer.member("height", size.height);
  writer.end_object();
  return out;
}

}  // namespace lorvane::platform
