// ZipReader: the end records, the central directory, local headers, and stored and Deflate streams.
#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/failure_log.h"
#include "common/text.h"

namespace lorvane::archive {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Deflate's largest expansion: a 258-byte match in two bits.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
constexpr std::size_t kInputBufferSize = 64 * 1024;

std::atomic<std::uint64_t> inflated_total{0};

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(bytes, at)) |
         (static_cast<std::uint64_t>(u32_at(bytes, at + 4)) << 32);
}

// Code points of the bytes 0x80 to 0xFF of code page 437.
constexpr std::array<char16_t, 128> kCodePage437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct EndRecord {
  std::uint64_t offset = 0;  // where the end record itself starts in the file
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_end = 0;  // where the central directory must end: the first end record
  // The entry counts the end records declare. The directory is listed by what its bytes hold; the counts
  // only check it. The plain one is absent where it is saturated and a ZIP64 record stands in for it; the
  // ZIP64 one is there only when a ZIP64 record of this directory was read.
  std::optional<std::uint64_t> plain_count;
  std::optional<std::uint64_t> zip64_count;

  bool counts(std::uint64_t records) const {
    return (plain_count && *plain_count == records) || (zip64_count && *zip64_count == records);
  }
};

// Where the ZIP64 end record lies: where the locator says, or else right before the locator, where
// writers put it. Data placed before the archive (a self-extractor) moves it there from where the
// locator says, by the same length as it moves the directory from its recorded offset.
std::optional<std::uint64_t> find_zip64_record(const ArchiveFile& file, std::uint64_t locator_at,
                                               std::uint64_t recorded, char (&record)[kZip64EndSize]) {
  const auto holds_record = [&](std::uint64_t at) {
    return at <= locator_at && locator_at - at >= kZip64EndSize && file.read_at(at, kZip64EndSize, record) &&
           u32_at(std::string_view(record, kZip64EndSize), 0) == kZip64EndSignature;
  };
  if (holds_record(recorded)) return recorded;
  if (locator_at >= kZip64EndSize && holds_record(locator_at - kZip64EndSize))
    return locator_at - kZip64EndSize;
  return std::nullopt;
}

Result<EndRecord> find_end_record(const ArchiveFile& file) {
  const std::uint64_t size = file.size();
  if (size < kEndSize) return make_error("Could not find the end of the central directory");
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
  std::string tail(tail_size, '\0');
  if (Status read = file.read_at(size - tail_size, tail_size, tail.data()); !read)
    return std::move(read).take_error();
  // The last signature whose comment fits before the end of the file.
  std::size_t at = tail_size - kEndSize + 1;
  while (true) {
    if (at == 0) return make_error("Could not find the end of the central directory");
    --at;
    if (u32_at(tail, at) == kEndSignature && at + kEndSize + u16_at(tail, at + 20) <= tail_size) break;
  }
  EndRecord end;
  end.offset = size - tail_size + at;
  end.directory_end = end.offset;
  if (u16_at(tail, at + 4) != 0 || u16_at(tail, at + 6) != 0) {
    return make_error("Archives split over several disks are not supported");
  }
  end.plain_count = u16_at(tail, at + 10);
  end.directory_size = u32_at(tail, at + 12);
  end.directory_offset = u32_at(tail, at + 16);
  // A plain value below its field's limit is the value itself; only a saturated one stands for a ZIP64
  // value. The count is never needed: the directory is walked by its size.
  const bool need_size = end.directory_size == 0xFFFFFFFF;
  const bool need_offset = end.directory_offset == 0xFFFFFFFF;
  const bool needs_zip64 = need_size || need_offset;

  if (end.offset < kZip64LocatorSize) return end;
  char locator[kZip64LocatorSize];
  if (Status read = file.read_at(end.offset - kZip64LocatorSize, sizeof locator, locator); !read) {
    return std::move(read).take_error();
  }
  const std::string_view loc(locator, sizeof locator);
  if (u32_at(loc, 0) != kZip64LocatorSignature) return end;
  // Writers leave ZIP64 records behind that no longer describe the archive (a stray one, one at an offset
  // moved by later edits): where the plain record says all, such a record costs nothing, and one that
  // checks out still tells where the directory ends.
  const auto invalid = [&](std::string text) -> Result<EndRecord> {
    if (!needs_zip64) return end;
    return make_error(std::move(text));
  };
  char record[kZip64EndSize];
  const std::optional<std::uint64_t> zip64_at =
      find_zip64_record(file, end.offset - kZip64LocatorSize, u64_at(loc, 8), record);
  if (!zip64_at) return invalid("Invalid ZIP64 end of central directory record");
  const std::string_view zip64(record, sizeof record);
  if (u32_at(zip64, 16) != 0 || u32_at(zip64, 20) != 0)
    return invalid("Archives split over several disks are not supported");
  const std::uint64_t zip64_size = u64_at(zip64, 40);
  const std::uint64_t zip64_directory_offset = u64_at(zip64, 48);
  // A record of another directory is one of an earlier state of the archive.
  if (!needs_zip64 && (zip64_size != end.directory_size || zip64_directory_offset != end.directory_offset))
    return end;
  if (need_size) end.directory_size = zip64_size;
  if (need_offset) end.directory_offset = zip64_directory_offset;
  if (end.plain_count == 0xFFFF) end.plain_count.reset();
  end.zip64_count = u64_at(zip64, 32);
  end.directory_end = *zip64_at;
  return end;
}

// The 64-bit values of a record's ZIP64 extra field, for each 32-bit field that is saturated; a field
// too short for them fails.
Status apply_zip64_extra(std::string_view extra, ZipRecord& record) {
  const bool need_uncompressed = record.uncompressed_size == 0xFFFFFFFF;
  const bool need_compressed = record.compressed_size == 0xFFFFFFFF;
  const bool need_offset = record.local_header_offset == 0xFFFFFFFF;
  if (!need_uncompressed && !need_compressed && !need_offset) return {};
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = u16_at(extra, at);
    const std::uint16_t length = u16_at(extra, at + 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kZip64ExtraId) {
      const std::string_view field = extra.substr(at + 4, length);
      std::size_t next = 0;
      auto take = [&](std::uint64_t& value) {
        if (next + 8 > field.size()) return false;
        value = u64_at(field, next);
        next += 8;
        return true;
      };
      if ((need_uncompressed && !take(record.uncompressed_size)) ||
          (need_compressed && !take(record.compressed_size)) ||
          (need_offset && !take(record.local_header_offset))) {
        return make_error("Invalid ZIP64 extra field");
      }
      return {};
    }
    at += 4 + length;
  }
  // Without the field the saturated values are real ones: an entry of exactly 4 GiB - 1 bytes.
  return {};
}

// The length of the whole record at `at`, or 0 where no whole record starts there.
std::size_t record_length(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < kCentralSize || u32_at(bytes, at) != kCentralSignature) return 0;
  const std::size_t variable =
      static_cast<std::size_t>(u16_at(bytes, at + 28)) + u16_at(bytes, at + 30) + u16_at(bytes, at + 32);
  if (bytes.size() - at - kCentralSize < variable) return 0;
  return kCentralSize + variable;
}

// The records the directory's bytes hold, one after the other from its start, whatever the end records
// count: so other readers list them, and a count wrapped at 65,536 or left from an earlier state of the
// archive would hide entries or refuse the archive. Bytes after the records that make no whole record
// are passed over where the records before them are as many as an end record counts, as Info-ZIP's unzip
// passes them, and are a damaged record otherwise.
Result<std::size_t> count_records(std::string_view bytes, const EndRecord& end) {
  std::size_t records = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = record_length(bytes, at);
    if (length == 0) break;
    at += length;
    ++records;
  }
  if (at < bytes.size() && !end.counts(records)) {
    return make_error("Invalid central directory: record " + std::to_string(records) +
                      " is damaged or missing");
  }
  return records;
}

// A count that disagrees with the directory is a writer's fault worth knowing of, but not the archive's
// contents: it is logged, and the records are listed as they are.
void log_disagreeing_counts(const ArchiveFile& file, const EndRecord& end, std::size_t records) {
  std::string counted;
  const auto add = [&](std::string_view record, const std::optional<std::uint64_t>& count) {
    if (!count || *count == records) return;
    counted += (counted.empty() ? "; " : ", ") + std::string(record) + " counts " + std::to_string(*count);
  };
  add("its end record", end.plain_count);
  add("its ZIP64 end record", end.zip64_count);
  if (counted.empty()) return;
  report_failure("archive", file.path() + ": the central directory holds " + std::to_string(records) +
                                " records" + counted + "; the records are listed as they are");
}

}  // namespace

std::string reader_name(const ZipRecord& record) {
  if (record.utf8_flag()) return text::decode_utf8_lossy(record.raw_name);
  std::string name;
  name.reserve(record.raw_name.size());
  for (char c : record.raw_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      name.push_back(c);
    } else {
      text::append_utf8(name, kCodePage437[byte - 0x80]);
    }
  }
  return name;
}

Result<ZipReader> ZipReader::open(std::shared_ptr<const ArchiveFile> file) {
  Result<EndRecord> found = find_end_record(*file);
  if (!found) return std::move(found).take_error();
  const EndRecord& end = *found;
  if (end.directory_size > end.directory_end ||
      end.directory_end - end.directory_size < end.directory_offset) {
    return make_error("Invalid central directory size or offset");
  }
  if (end.directory_size > kMaxCentralDirectoryBytes) {
    return make_error("Central directory is larger than " + std::to_string(kMaxCentralDirectoryBytes) +
                      " bytes");
  }

  auto directory = std::make_shared<Directory>();
  directory->bytes.resize(static_cast<std::size_t>(end.directory_size));
  // Data placed before the archive (a self-extractor) shifts every offset by its length; the directory
  // then ends where the end record begins, not where its recorded offset says.
  std::uint64_t shift = end.directory_end - end.directory_size - end.directory_offset;
  if (Status read =
          file->read_at(end.directory_offset + shift, directory->bytes.size(), directory->bytes.data());
      !read) {
    return std::move(read).take_error();
  }
  const std::string_view bytes = directory->bytes;
  if (shift != 0 && bytes.size() >= 4 && u32_at(bytes, 0) != kCentralSignature) {
    // Not a shift but something between the directory and its end record: trust the recorded offset.
    shift = 0;
    if (Status read = file->read_at(end.directory_offset, directory->bytes.size(), directory->bytes.data());
        !read) {
      return std::move(read).take_error();
    }
  }

  Result<std::size_t> walked = count_records(bytes, end);
  if (!walked) return std::move(walked).take_error();
  const std::size_t count = *walked;
  if (count > kMaxArchiveRecords) {
    return make_error("Archive has " + std::to_string(count) + " entries; at most " +
                      std::to_string(kMaxArchiveRecords) + " can be opened");
  }
  log_disagreeing_counts(*file, end, count);

  directory->records.reserve(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t name_length = u16_at(bytes, at + 28);
    const std::size_t extra_length = u16_at(bytes, at + 30);
    const std::size_t comment_length = u16_at(bytes, at + 32);
    ZipRecord record;
    record.flags = u16_at(bytes, at + 8);
    record.method = u16_at(bytes, at + 10);
    record.dos_time = u16_at(bytes, at + 12);
    record.dos_date = u16_at(bytes, at + 14);
    record.crc32 = u32_at(bytes, at + 16);
    record.compressed_size = u32_at(bytes, at + 20);
    record.uncompressed_size = u32_at(bytes, at + 24);
    record.local_header_offset = u32_at(bytes, at + 42);
    record.raw_name = bytes.substr(at + kCentralSize, name_length);
    const std::string_view extra = bytes.substr(at + kCentralSize + name_length, extra_length);
    if (Status zip64 = apply_zip64_extra(extra, record); !zip64) {
      return make_error(zip64.error() + " in record " + std::to_string(i));
    }
    // An offset that overflows with the shift can only point past the file, and opening it says so.
    record.local_header_offset =
        record.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift
            ? std::numeric_limits<std::uint64_t>::max()
            : record.local_header_offset + shift;
    directory->records.push_back(record);
    at += kCentralSize + name_length + extra_length + comment_length;
  }
  return ZipReader(std::move(file), std::move(directory));
}

Result<ZipEntryStream> ZipReader::open_entry(std::size_t position) const {
  const ZipRecord& record = directory_->records[position];
  const std::uint64_t size = file_->size();
  if (record.local_header_offset > size || size - record.local_header_offset < kLocalSize) {
    return make_error(std::string(kInvalidLocalHeader));
  }
  char header[kLocalSize];
  if (Status read = file_->read_at(record.local_header_offset, sizeof header, header); !read) {
    return std::move(read).take_error();
  }
  const std::string_view local(header, sizeof header);
  if (u32_at(local, 0) != kLocalSignature) return make_error(std::string(kInvalidLocalHeader));
  const std::uint64_t data_offset = record.local_header_offset + kLocalSize + u16_at(local, 26) +
                                    static_cast<std::uint64_t>(u16_at(local, 28));
  if (data_offset > size || size - data_offset < record.compressed_size) {
    return make_error(std::string(kInvalidLocalHeader));
  }
  if (record.encrypted()) return make_error(std::string(kPasswordRequired));
  if (record.method != kStored && record.method != kDeflated)
    return make_error(std::string(kUnsupportedMethod));
  return ZipEntryStream(file_, record, data_offset);
}

ZipEntryStream::ZipEntryStream(std::shared_ptr<const ArchiveFile> file, const ZipRecord& record,
                               std::uint64_t data_offset)
    : file_(std::move(file)),
      next_input_(data_offset),
      input_left_(record.compressed_size),
      compressed_size_(record.compressed_size),
      declared_size_(record.uncompressed_size),
      expected_crc_(record.crc32),
      deflated_(record.method == kDeflated) {}

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    next_input_ = other.next_input_;
    input_left_ = other.input_left_;
    compressed_size_ = other.compressed_size_;
    declared_size_ = other.declared_size_;
    produced_ = other.produced_;
    expected_crc_ = other.expected_crc_;
    crc_ = other.crc_;
    deflated_ = other.deflated_;
    ended_ = other.ended_;
    crc_covers_all_ = other.crc_covers_all_;
    error_ = std::move(other.error_);
    input_ = std::move(other.input_);
    inflater_ = std::move(other.inflater_);
  }
  return *this;
}

ZipEntryStream::~ZipEntryStream() {
  release();
}

void ZipEntryStream::release() {
  if (inflater_) {
    ::inflateEnd(inflater_.get());
    inflater_.reset();
  }
  input_.reset();
}

std::uint64_t ZipEntryStream::max_output() const {
  if (!deflated_) return std::min(declared_size_, compressed_size_);
  if (compressed_size_ > (std::numeric_limits<std::uint64_t>::max() - 1024) / kDeflateMaxRatio)
    return declared_size_;
  return std::min(declared_size_, compressed_size_ * kDeflateMaxRatio + 1024);
}

Result<std::size_t> ZipEntryStream::fail(std::string message) {
  error_ = std::move(message);
  release();
  return make_error(error_);
}

Status ZipEntryStream::finish() {
  ended_ = true;
  release();
  if (produced_ < declared_size_) {
    error_ = "Entry data is shorter than its declared size";
  } else if (crc_covers_all_ && crc_ != expected_crc_) {
    error_ = std::string(kInvalidChecksum);
  } else {
    return {};
  }
  return make_error(error_);
}

Result<std::size_t> ZipEntryStream::read(char* out, std::size_t capacity) {
  if (!error_.empty()) return make_error(error_);
  if (ended_ || capacity == 0) return std::size_t{0};
  Result<std::size_t> got = deflated_ ? read_deflated(out, capacity) : read_stored(out, capacity);
  if (got && *got > 0) {
    crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, reinterpret_cast<const Bytef*>(out), *got));
    produced_ += *got;
  }
  return got;
}

Status ZipEntryStream::skip(std::uint64_t count) {
  if (!error_.empty()) return make_error(error_);
  if (!deflated_ && count > 0) {
    if (count > declared_size_ - produced_ || count > input_left_) {
      error_ = "Entry data is shorter than its declared size";
      release();
      return make_error(error_);
    }
    next_input_ += count;
    input_left_ -= count;
    produced_ += count;
    crc_covers_all_ = false;
    return {};
  }
  char scratch[16 * 1024];
  while (count > 0) {
    Result<std::size_t> got =
        read(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch)));
    if (!got) return std::move(got).take_error();
    if (*got == 0) {
      error_ = "Entry data is shorter than its declared size";
      return make_error(error_);
    }
    count -= *got;
  }
  return {};
}

Result<std::size_t> ZipEntryStream::read_stored(char* out, std::size_t capacity) {
  if (produced_ == declared_size_) {
    if (input_left_ > 0) return fail("Entry data is longer than its declared size");
    if (Status done = finish(); !done) return std::move(done).take_error();
    return std::size_t{0};
  }
  if (input_left_ == 0) {
    if (Status done = finish(); !done) return std::move(done).take_error();
    return std::size_t{0};
  }
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>({capacity, declared_size_ - produced_, input_left_}));
  if (Status read = file_->read_at(next_input_, count, out); !read) return fail(read.error());
  next_input_ += count;
  input_left_ -= count;
  return count;
}

Status ZipEntryStream::refill_input() {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBufferSize, input_left_));
  if (Status read = file_->read_at(next_input_, count, input_.get()); !read) return read;
  next_input_ += count;
  input_left_ -= count;
  inflater_->next_in = reinterpret_cast<Bytef*>(input_.get());
  inflater_->avail_in = static_cast<uInt>(count);
  return {};
}

Result<std::size_t> ZipEntryStream::read_deflated(char* out, std::size_t capacity) {
  if (!inflater_) {
    input_ = std::make_unique<char[]>(kInputBufferSize);
    inflater_ = std::make_unique<z_stream>();
    if (::inflateInit2(inflater_.get(), -MAX_WBITS) != Z_OK) {
      inflater_.reset();
      return fail("Out of memory for decompression");
    }
  }
  // Once the declared size is reached, one spare byte is enough to tell a stream that ends from one
  // that goes on: a ZIP bomb stops here.
  char spare = 0;
  const bool at_declared_end = produced_ == declared_size_;
  Bytef* target = at_declared_end ? reinterpret_cast<Bytef*>(&spare) : reinterpret_cast<Bytef*>(out);
  const uInt room = at_declared_end
                        ? 1
                        : static_cast<uInt>(std::min<std::uint64_t>(
                              {capacity, declared_size_ - produced_, std::numeric_limits<uInt>::max()}));
  z_stream& z = *inflater_;
  z.next_out = target;
  z.avail_out = room;
  while (true) {
    if (z.avail_in == 0 && input_left_ > 0) {
      if (Status read = refill_input(); !read) return fail(read.error());
    }
    const uInt input_before = z.avail_in;
    const int status = ::inflate(&z, Z_NO_FLUSH);
    const std::size_t written = room - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return fail(std::string("Invalid deflate data: ") + (z.msg != nullptr ? z.msg : "corrupt stream"));
    }
    if (written > 0 && at_declared_end) return fail("Entry data is longer than its declared size");
    // Bytes first; a stream at its end answers Z_STREAM_END again on the next read, which checks it.
    if (written > 0) {
      inflated_total.fetch_add(written, std::memory_order_relaxed);
      return written;
    }
    if (status == Z_STREAM_END) {
      if (Status done = finish(); !done) return std::move(done).take_error();
      return std::size_t{0};
    }
    const bool refillable = z.avail_in == 0 && input_left_ > 0;
    if (z.avail_in == input_before && !refillable) return fail("Invalid deflate data: the stream ends early");
  }
}

Result<std::string> read_whole_entry(ZipEntryStream& stream, std::uint64_t limit, std::string read_before) {
  if (stream.declared_size() > limit) {
    return make_error("Entry of " + std::to_string(stream.declared_size()) + " bytes exceeds the limit of " +
                      std::to_string(limit) + " bytes");
  }
  std::string bytes = std::move(read_before);
  std::size_t filled = bytes.size();
  bytes.resize(static_cast<std::size_t>(std::max<std::uint64_t>(stream.max_output(), filled)));
  while (true) {
    if (filled == bytes.size()) {
      // Only past the estimate (which holds for every valid stream), and never past the declared size.
      const std::uint64_t grown =
          std::min<std::uint64_t>(stream.declared_size(), std::max<std::uint64_t>(bytes.size() * 2, 4096));
      if (grown > bytes.size()) bytes.resize(static_cast<std::size_t>(grown));
    }
    char spare = 0;
    char* target = filled < bytes.size() ? bytes.data() + filled : &spare;
    Result<std::size_t> got = stream.read(target, filled < bytes.size() ? bytes.size() - filled : 1);
    if (!got) return std::move(got).take_error();
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

std::string read_entry_prefix(ZipEntryStream& stream, std::size_t count) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, stream.max_output())));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    Result<std::size_t> got = stream.read(bytes.data() + filled, bytes.size() - filled);
    if (!got || *got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

std::uint64_t inflated_bytes() {
  return inflated_total.load(std::memory_order_relaxed);
}

}  // namespace lorvane::archive
