// ZipReader: the central directory of a ZIP archive and the streams that read its entries, over an
// ArchiveFile.
//
// Stored and Deflate entries only; ZIP64 sizes and offsets, data descriptors (the central directory's
// sizes and CRC-32 are the ones used) and leading data before the archive (self-extracting files) are
// understood. The ZIP64 end record stands in only for the size and offset the plain end record saturates;
// where none is, a ZIP64 record that does not check out is passed over, as other readers pass it. The
// directory is listed by the records its bytes hold, as other readers list it; the end records' entry
// counts only check it, and one that disagrees is logged. Every length and offset read from the file is
// checked against the file's size before it is used, and no buffer is reserved from a declared size alone.
//
// Thread-safety: a ZipReader is immutable once opened; copies share the parsed directory and the file and
// may be used from any thread. A ZipEntryStream is one read position and belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file.h"
#include "common/result.h"

struct z_stream_s;

namespace lorvane::archive {

// The texts that callers see inside their own error texts.
inline constexpr std::string_view kPasswordRequired = "Password required to decrypt file";
inline constexpr std::string_view kUnsupportedMethod = "Compression method not supported";
inline constexpr std::string_view kInvalidLocalHeader = "Invalid local file header";
inline constexpr std::string_view kInvalidChecksum = "Invalid checksum";

// No central directory larger than this is read into memory (about three million records of
// ordinary names).
inline constexpr std::uint64_t kMaxCentralDirectoryBytes = 256ull << 20;

// No archive of more records than this is opened: the index and the listing of each record cost memory
// and time, and an archive of more pages than anyone reads is more likely made to exhaust both.
inline constexpr std::uint64_t kMaxArchiveRecords = 1'000'000;

// One central-directory record. The name bytes live in the directory and stay valid as long as a reader
// sharing it.
struct ZipRecord {
  std::string_view raw_name;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // from the start of the archive, leading data included
  std::uint32_t crc32 = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;

  bool utf8_flag() const { return (flags & 0x0800) != 0; }
  // Traditional or strong encryption; AES entries set this bit too.
  bool encrypted() const { return (flags & 0x0001) != 0; }
  // The reader's own test: its name ends with "/" or "\".
  bool is_directory() const {
    return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
  }
};

// The name as the reader decodes it: UTF-8 with U+FFFD for malformed sequences when the record's UTF-8
// flag is set, code page 437 otherwise (ASCII bytes stay themselves).
std::string reader_name(const ZipRecord& record);

class ZipEntryStream;

class ZipReader {
 public:
  // Reads the end records and the whole central directory. The error is the reader's own text; an
  // archive whose directory holds more than kMaxArchiveRecords records is refused before any is listed.
  static Result<ZipReader> open(std::shared_ptr<const ArchiveFile> file);

  std::size_t record_count() const { return directory_->records.size(); }
  // position < record_count().
  const ZipRecord& record(std::size_t position) const { return directory_->records[position]; }
  const std::shared_ptr<const ArchiveFile>& file() const { return file_; }

  // Reads the record's local header and prepares its decompression; fails with kPasswordRequired,
  // kUnsupportedMethod or kInvalidLocalHeader (also when the entry's data would lie past the end of the
  // file), or with a read error's text. Allocates nothing until the stream is first read.
  Result<ZipEntryStream> open_entry(std::size_t position) const;

 private:
  struct Directory {
    std::string bytes;  // the central directory; the records' names point into it
    std::vector<ZipRecord> records;
  };
  ZipReader(std::shared_ptr<const ArchiveFile> file, std::shared_ptr<const Directory> directory)
      : file_(std::move(file)), directory_(std::move(directory)) {}

  std::shared_ptr<const ArchiveFile> file_;
  std::shared_ptr<const Directory> directory_;
};

// The decompressed bytes of one entry. Reading stops at the declared uncompressed size: data that would
// go past it fails ("Entry data is longer than its declared size"), as does data that ends short of it;
// at the end the CRC-32 is checked (kInvalidChecksum). After a failure every later read fails again.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&& other) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&& other) noexcept;
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;
  ~ZipEntryStream();

  std::uint64_t declared_size() const { return declared_size_; }
  std::uint64_t compressed_size() const { return compressed_size_; }
  // Decompressed bytes handed out so far.
  std::uint64_t produced() const { return produced_; }
  // The most bytes the entry can yield: its declared size, or less when its compressed data cannot hold
  // that much (stored data is itself; Deflate expands at most 1032 to 1).
  std::uint64_t max_output() const;

  // Up to `capacity` bytes into `out`; 0 only at the end of a whole, checked entry (or for capacity 0).
  Result<std::size_t> read(char* out, std::size_t capacity);

  // Moves on by `count` decompressed bytes without handing them out: stored data is not read at all,
  // Deflate data is decompressed into a small scratch buffer. Skipping past the end fails, as reading
  // would. An entry read after a skip of stored data is not checked against its CRC-32, which covers
  // bytes never read.
  Status skip(std::uint64_t count);

 private:
  friend class ZipReader;
  ZipEntryStream(std::shared_ptr<const ArchiveFile> file, const ZipRecord& record, std::uint64_t data_offset);

  Result<std::size_t> read_stored(char* out, std::size_t capacity);
  Result<std::size_t> read_deflated(char* out, std::size_t capacity);
  Status refill_input();
  Status finish();
  Result<std::size_t> fail(std::string message);
  void release();

  std::shared_ptr<const ArchiveFile> file_;
  std::uint64_t next_input_ = 0;  // file offset of the next compressed byte
  std::uint64_t input_left_ = 0;  // compressed bytes not yet read from the file
  std::uint64_t compressed_size_ = 0;
  std::uint64_t declared_size_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint32_t crc_ = 0;
  bool deflated_ = false;
  bool ended_ = false;
  bool crc_covers_all_ = true;  // false once stored bytes were skipped unread
  std::string error_;           // set once a read has failed
  std::unique_ptr<char[]> input_;
  std::unique_ptr<z_stream_s> inflater_;
};

// Every decompressed byte of the entry, or the first error. Entries declaring more than `limit` bytes are
// refused before anything is read or reserved ("Entry of N bytes exceeds the limit of L bytes"); the
// buffer is reserved within what the compressed data can hold. `read_before`, the bytes the stream has
// already handed out, come first in the same buffer.
Result<std::string> read_whole_entry(ZipEntryStream& stream, std::uint64_t limit,
                                     std::string read_before = {});

// Up to `count` leading decompressed bytes; a read error keeps the bytes read before it.
std::string read_entry_prefix(ZipEntryStream& stream, std::size_t count);

// How many bytes the Deflate streams of this process have decompressed so far: what reading an entry
// cost, counted rather than timed. Safe from any thread.
std::uint64_t inflated_bytes();

}  // namespace lorvane::archive
