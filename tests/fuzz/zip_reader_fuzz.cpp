// The ZIP reader and the index on any bytes: the input becomes an archive file (in memory, through a
// memfd, so that the reader's pread path is the one fuzzed), is indexed, and every record is opened and
// read whole and in part. Beside not crashing, what holds for every archive is checked: names are valid
// UTF-8, positions and the media list point at kept entries in reading order, and a whole read that
// succeeds yields exactly the declared size. The seeds in seeds/zip_reader/ come from
// tests/archive/fixtures/make_zips.py.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/zip_index.h"
#include "archive/zip_names.h"
#include "archive/zip_reader.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace lorvane;
using namespace lorvane::archive;
using lorvane::fuzz::fail;

// Entries are read whole up to this size, so that one input stays fast.
constexpr std::uint64_t kFuzzEntryLimit = 1 << 20;

void check_index(const ZipIndex& index) {
  for (const auto& [name, position] : index.positions) {
    if (!index.entries.contains(position)) fail("a position outside the entries", name);
  }
  for (const auto& [position, info] : index.entries) {
    if (!text::is_valid_utf8(info.name)) fail("an entry name that is not UTF-8");
    if (is_skipped_entry_name(info.name)) fail("a skipped name kept", info.name);
    // The first record of a spelling keeps it.
    const auto spelled = index.positions.find(info.name);
    if (spelled == index.positions.end() || spelled->second > position)
      fail("a name without its position", info.name);
    Result<std::string> bytes = read_zip_entry(index.reader, position, kFuzzEntryLimit);
    if (bytes && bytes->size() != info.size) fail("a whole read of another size than declared", info.name);
  }
  const std::vector<ZipMediaEntry>& media = *index.media;
  for (std::size_t i = 0; i < media.size(); ++i) {
    const auto found = index.entries.find(media[i].position);
    if (found == index.entries.end() || found->second.name != media[i].name) fail("a media entry not kept");
    if (i > 0 && archive_entry_compare(media[i], media[i - 1]))
      fail("the media list out of order", media[i].name);
  }
  if (index.media_count < media.size()) fail("fewer media than media-list entries");
}

void read_records(const ZipReader& reader) {
  for (std::size_t position = 0; position < reader.record_count(); ++position) {
    const ZipRecord& record = reader.record(position);
    if (!text::is_valid_utf8(decode_zip_name(record))) fail("a decoded name that is not UTF-8");
    if (!text::is_valid_utf8(reader_name(record))) fail("a reader name that is not UTF-8");
    Result<ZipEntryStream> stream = reader.open_entry(position);
    if (!stream) continue;
    // Small uneven reads reach the stream's edges (refills, the declared end) at other places.
    char buffer[61];
    std::uint64_t total = 0;
    while (true) {
      Result<std::size_t> got = stream->read(buffer, sizeof buffer);
      if (!got || *got == 0) {
        if (got && total != record.uncompressed_size) fail("an entry ended at another size than declared");
        break;
      }
      total += *got;
      if (total > record.uncompressed_size) fail("more bytes than declared");
      if (total > kFuzzEntryLimit) break;
    }
    Result<ZipEntryStream> again = reader.open_entry(position);
    if (!again) fail("a record that opened once and then not");
    const std::string prefix = read_entry_prefix(*again, 100);
    if (prefix.size() > 100 || prefix.size() > record.uncompressed_size) fail("a prefix longer than asked");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("zip_reader_fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) fail("no memfd");
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) fail("cannot write the input");
    written += static_cast<std::size_t>(n);
  }
  Result<ZipIndex> index = open_zip_index(path);
  if (index) check_index(*index);
  Result<std::shared_ptr<const ArchiveFile>> file = ArchiveFile::open(path);
  if (!file) fail("cannot open the input", file.error());
  Result<ZipReader> reader = ZipReader::open(std::move(file).value());
  if (reader) read_records(*reader);
  if (index.ok() != reader.ok()) fail("the index and the reader disagree on the directory");
  return 0;
}
