// Build tool: packs every file of the built page with its path and MIME type into one compressed pack.
//
// usage: lorvane_page_pack PAGE_DIR OUTPUT_FILE
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/page_pack.h"

namespace fs = std::filesystem;

namespace {

// Highest ordinary level: the pack is made once per build and read at every start.
constexpr int kCompressionLevel = 19;

// Chosen by extension alone, without looking at the content. A name with no extension, or one
// missing from the table, gets application/octet-stream. The returned view points at a string
// literal, so it stays valid after the call.
std::string_view content_type_for(const fs::path& path) {
  std::string ext = path.extension().string();
  // Lowercased so that LOGO.PNG matches ".png". The lambda takes unsigned char because
  // std::tolower is undefined for negative values, which a plain char can hold in a non-ASCII
  // name.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  };
  for (const Type& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return "application/octet-stream";
}

// Replaces the contents of out. An empty file counts as success and leaves out empty.
bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Returns the exit code, so main can report and stop in one statement and the build step fails.
int fail(const std::string& message) {
  std::fprintf(stderr, "lorvane_page_pack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: lorvane_page_pack PAGE_DIR OUTPUT_FILE");
  const fs::path root = argv[1];
  const fs::path output = argv[2];

  std::vector<lorvane::platform::PageFileInput> files;
  std::error_code ec;
  // A failure to open or advance sets ec and ends the loop, just as reaching the end does; the
  // check after the loop tells the two apart.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    lorvane::platform::PageFileInput file;
    // Relative to the root with forward slashes on every platform: PAGE_DIR/assets/app.js is
    // stored as assets/app.js.
    file.path = it->path().lexically_relative(root).generic_string();
    file.content_type = std::string(content_type_for(it->path()));
    if (!read_file(it->path(), file.bytes)) return fail("cannot read " + it->path().string());
    files.push_back(std::move(file));
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  // The full relative path is compared, so an index.html in a subdirectory does not count.
  const bool has_index =
      std::any_of(files.begin(), files.end(), [](const auto& f) { return f.path == "index.html"; });
  if (!has_index) return fail(root.string() + " holds no index.html: the page build produced nothing");

  // Taken now because the vector is moved into the encoder below.
  const std::size_t count = files.size();
  lorvane::Result<std::string> pack =
      lorvane::platform::encode_page_pack(std::move(files), kCompressionLevel);
  if (!pack) return fail(pack.error());

  // Written beside the target and renamed, so that a failed run never leaves half a pack to link.
  const fs::path partial = output.string() + ".partial";
  {
    // The block closes the stream before the rename, since Windows does not rename a file that is
    // open this way. The flush brings out a write error while the old pack is still in place.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(pack->data(), static_cast<std::streamsize>(pack->size()));
    if (!out.flush()) return fail("cannot write " + partial.string());
  }
  fs::rename(partial, output, ec);
  if (ec) return fail("cannot replace " + output.string() + ": " + ec.message());
  std::printf("page pack: %zu files, %zu bytes\n", count, pack->size());
  return 0;
}
