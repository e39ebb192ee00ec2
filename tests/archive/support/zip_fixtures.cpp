// Runs the archive generator once per test program and reads its archives back.
#include "archive/support/zip_fixtures.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace lorvane::archive::zip_fixtures {
namespace {

namespace fs = std::filesystem;

struct Generated {
  test::TempDir folder;
  // A throw would leave the static in zip_fixture uninitialised and run the script again on the
  // next call, so the failure is kept here instead.
  std::string failure;  // empty when the generator ran
};

Generated* generate() {
  auto* generated = new Generated;
  const std::string script = std::string(LORVANE_TEST_SOURCE_DIR) + "/archive/fixtures/make_zips.py";
  const std::string out = generated->folder.path().string();
  // posix_spawnp takes mutable pointers but leaves the text alone. `script` and `out` must outlive
  // the call, and nullptr ends the list.
  std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                             const_cast<char*>(out.c_str()), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ); error != 0) {
    generated->failure = "cannot start python3 (scripts/setup installs it)";
    return generated;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that cannot be executed may also show up here, as exit status 127 from the child.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) generated->failure = script + " failed";
  return generated;
}

}  // namespace

fs::path zip_fixture(std::string_view name) {
  // Kept until the program ends; the folder goes with the static object.
  static const std::unique_ptr<Generated> generated(generate());
  // Not fatal: the path is still returned, and each later call fails its own test too.
  if (!generated->failure.empty()) ADD_FAILURE() << generated->failure;
  return generated->folder.path() / name;
}

std::string noise(std::size_t length, std::uint32_t seed) {
  std::string out(length, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    // Unsigned wrap-around does no harm, since 2^31 divides 2^32. With seed 1 the first x is
    // 1103527590; shifted by 16 that is 16838, whose low byte is 198.
    x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
    c = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

ZipReader open_reader(const fs::path& path) {
  Result<std::shared_ptr<const ArchiveFile>> file = ArchiveFile::open(path.string());
  if (!file) throw std::runtime_error("cannot open " + path.string() + ": " + file.error());
  Result<ZipReader> reader = ZipReader::open(std::move(file).value());
  if (!reader) throw std::runtime_error("cannot read " + path.string() + ": " + reader.error());
  return std::move(reader).value();
}

std::size_t position_of(const ZipReader& reader, std::string_view name) {
  // Raw names are compared as stored, with no folding of separators or case.
  for (std::size_t i = 0; i < reader.record_count(); ++i) {
    if (reader.record(i).raw_name == name) return i;
  }
  return reader.record_count();
}

}  // namespace lorvane::archive::zip_fixtures
