// The page built into the executable, read from the pack that the `lorvane_page` target links in.
#include "platform/embedded_page.h"

#include <utility>

#include "common/failure_log.h"
#include "platform/page_pack.h"

// Defined by the assembly of the `lorvane_page` target around the pack's bytes. Weak, so that programs
// built without the page (the unit tests) still link and simply have none.
extern "C" {
extern const unsigned char lorvane_page_pack_begin[] __attribute__((weak));
extern const unsigned char lorvane_page_pack_end[] __attribute__((weak));
}

namespace lorvane::platform {
namespace {

const PagePack* embedded_pack() {
  // A function-local static: decompressed by the first caller, every other thread waits for it.
  static const PagePack* pack = []() -> const PagePack* {
    if (lorvane_page_pack_begin == nullptr || lorvane_page_pack_end == nullptr) return nullptr;
    std::span<const unsigned char> bytes(lorvane_page_pack_begin, lorvane_page_pack_end);
    Result<PagePack> decoded = PagePack::decode(bytes);
    if (!decoded) {
      report_failure("embedded_page", "the embedded page cannot be read: " + decoded.error());
      return nullptr;
    }
    // Lives until the process ends, like the views it hands out.
    return new PagePack(std::move(decoded).value());
  }();
  return pack;
}

}  // namespace

std::optional<EmbeddedPageFile> find_page_file(std::string_view path) {
  const PagePack* pack = embedded_pack();
  if (pack == nullptr) return std::nullopt;
  std::optional<PagePackEntry> entry = pack->find(path);
  if (!entry) return std::nullopt;
  return EmbeddedPageFile{entry->content_type, entry->bytes};
}

}  // namespace lorvane::platform
