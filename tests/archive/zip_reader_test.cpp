// ZipReader over pread: the directory of archives from zipfile and from the raw writer, every failure of
// opening and reading an entry, the stop at the declared size, and archives changed after they were opened.
#include "archive/zip_reader.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "support/failure_records.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace fs = std::filesystem;
using zip_fixtures::noise;
using zip_fixtures::open_reader;
using zip_fixtures::position_of;
using zip_fixtures::zip_fixture;

// Follows an archive from file to bytes: ArchiveFile gives bounded reads of a regular file,
// ZipReader lists the central directory and opens an entry as a stream, and the stream hands out
// decoded bytes to whole, prefix or piecewise reads. Each failure belongs to one of these steps,
// and the tests check which one reports it. read_named takes the whole path for one name;
// position_of answers record_count() for an absent name, which has to be ruled out before
// open_entry. Reading uses a stream up, so a test that starts again opens another.
Result<std::string> read_named(const ZipReader& reader, std::string_view name,
                               std::uint64_t limit = std::uint64_t{1} << 30) {
  const std::size_t position = position_of(reader, name);
  if (position == reader.record_count()) return make_error("no record " + std::string(name));
  Result<ZipEntryStream> stream = reader.open_entry(position);
  if (!stream) return std::move(stream).take_error();
  return read_whole_entry(*stream, limit);
}

// Builds the expected text of entries that compress well: "lorvane " 5000 times is 40,000 bytes. A
// count of 0 gives an empty string.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ZipReader, ReadsStoredDeflatedZip64AndDescribedEntries) {
  struct Case {
    const char* archive;
    const char* entry;
    std::string bytes;
  };
  // An empty entry must read as a success with no bytes, and a stub in front of an archive must
  // not shift the place where its entries are found.
  const Case cases[] = {
      {"stored_and_deflate.zip", "folder/stored.txt", "stored bytes\n"},
      {"stored_and_deflate.zip", "noise.bin", noise(300000)},  // several input buffers of Deflate data
      {"stored_and_deflate.zip", "repeated.txt", repeated("lorvane ", 5000)},
      {"stored_and_deflate.zip", "empty.txt", ""},
      {"data_descriptor.zip", "described.txt", repeated("descriptor ", 100)},
      {"data_descriptor.zip", "stored_after.txt", "after the descriptor"},
      {"zip64.zip", "big/a.png", noise(5000)},
      {"zip64.zip", "b.txt", "zip64 stored"},
      {"self_extracting.zip", "inside.txt", "found past the stub"},
      {"zip64_self_extracting.zip", "big/a.png", noise(5000)},
      {"zip64_self_extracting.zip", "b.txt", "zip64 stored"},
      {"methods.zip", "plain.png", "plain"},
      {"methods.zip", "deflate.png", repeated("deflate ", 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.entry);
    const ZipReader reader = open_reader(zip_fixture(c.archive));
    Result<std::string> bytes = read_named(reader, c.entry);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.bytes);
  }
}

TEST(ZipReader, TakesSizesAndOffsetsFromTheZip64FieldsAndTheCentralDirectory) {
  const ZipReader zip64 = open_reader(zip_fixture("zip64.zip"));
  ASSERT_EQ(zip64.record_count(), 2u);
  const ZipRecord& first = zip64.record(0);
  EXPECT_EQ(first.raw_name, "big/a.png");
  EXPECT_EQ(first.uncompressed_size, 5000u);
  EXPECT_EQ(first.local_header_offset, 0u);
  EXPECT_EQ(first.method, 8);
  // A DOS time keeps the hour from bit 11, the minutes from bit 5 and half the seconds below, so
  // 12 << 11, or 24576, is 12:00:00.
  EXPECT_EQ(first.dos_time, 12 << 11);
  // A DOS date keeps the years since 1980 from bit 9, the month from bit 5 and the day below: 40,
  // 1 and 2 stand for 2020-01-02.
  EXPECT_EQ(first.dos_date, ((2020 - 1980) << 9) | (1 << 5) | 2);
  EXPECT_GT(zip64.record(1).local_header_offset, 0u);

  // The local headers of described entries hold zeros; the directory's values are the ones read.
  const ZipReader described = open_reader(zip_fixture("data_descriptor.zip"));
  ASSERT_EQ(described.record_count(), 2u);
  // Bit 3 says that checksum and sizes follow the data in a descriptor. The 1100 bytes expected
  // below are the 11 of "descriptor " taken 100 times.
  EXPECT_NE(described.record(0).flags & 0x0008, 0);
  EXPECT_EQ(described.record(0).uncompressed_size, 1100u);

  const ZipReader plain = open_reader(zip_fixture("stored_and_deflate.zip"));
  ASSERT_EQ(plain.record_count(), 5u);
  // The reader lists folder records too, so they take up numbers. Record 1 is folder/stored.txt,
  // which the test that rewrites bytes in place relies on.
  EXPECT_TRUE(plain.record(0).is_directory());
  EXPECT_FALSE(plain.record(1).is_directory());

  // An archive without entries is valid and opens; one without an end record is refused, as the
  // next test shows.
  EXPECT_EQ(open_reader(zip_fixture("empty.zip")).record_count(), 0u);
}

TEST(ZipReader, RefusesArchivesWithoutAUsableDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"not_a_zip.zip", "Could not find the end of the central directory"},
      {"end_cut.zip", "Could not find the end of the central directory"},
      {"directory_cut.zip", "Invalid central directory size or offset"},
      {"directory_record_missing.zip", "Invalid central directory: record 2 is damaged or missing"},
      {"zip64_short_extra.zip", "Invalid ZIP64 extra field in record 0"},
      // Saturated values stand for ZIP64 ones: without a record that checks out there are none.
      {"zip64_saturated_missed_record.zip", "Invalid ZIP64 end of central directory record"},
  };
  for (const auto& [archive, text] : cases) {
    SCOPED_TRACE(archive);
    Result<std::shared_ptr<const ArchiveFile>> file = ArchiveFile::open(zip_fixture(archive).string());
    // Each of these is a readable regular file, so this step must succeed and leave the refusal to
    // ZipReader::open.
    ASSERT_TRUE(file);
    Result<ZipReader> reader = ZipReader::open(std::move(file).value());
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), text);
  }
}

// ZIP64 records that do not describe the archive, before an end record whose counts, size and offset are
// below their limits: the plain record is the archive's, and both entries are listed and read from it.
TEST(ZipReader, APlainEndRecordThatNeedsNoZip64ValuesOutweighsAZip64RecordThatDoesNotCheckOut) {
  for (const char* archive :
       {"zip64_stray_locator.zip", "zip64_locator_past_end.zip", "zip64_missed_record.zip",
        "zip64_stale_record.zip", "zip64_other_disk.zip", "zip64_matching_record.zip"}) {
    SCOPED_TRACE(archive);
    const ZipReader reader = open_reader(zip_fixture(archive));
    ASSERT_EQ(reader.record_count(), 2u);
    EXPECT_EQ(reader.record(0).raw_name, "big/a.png");
    EXPECT_EQ(reader.record(1).raw_name, "b.txt");
    // Matching names would not show that the offsets are right. Reading both entries does, since a
    // wrong base would miss their local headers or data.
    Result<std::string> picture = read_named(reader, "big/a.png");
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(*picture, noise(5000));
    Result<std::string> text = read_named(reader, "b.txt");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "zip64 stored");
  }
}

// The views borrow their characters from the reader, which therefore has to outlive the returned
// vector.
std::vector<std::string_view> raw_names(const ZipReader& reader) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < reader.record_count(); ++i) names.push_back(reader.record(i).raw_name);
  return names;
}

// Every record the directory's bytes hold is listed, as Python's zipfile lists these archives, whatever
// the end records count; a count that disagrees is logged.
TEST(ZipReader, ListsTheRecordsTheDirectoryHoldsWhateverTheEndRecordsCount) {
  const std::vector<std::string_view> trio = {"big/a.png", "b.txt", "c.txt"};
  const std::vector<std::string_view> three = {"one.txt", "two.txt", "three.txt"};
  struct Case {
    const char* archive;
    std::vector<std::string_view> names;
    const char* logged;  // what the log says of the counts; empty where they agree
  };
  const Case cases[] = {
      {"zip64_counts_2.zip", trio, "holds 3 records; its ZIP64 end record counts 2;"},
      {"zip64_counts_4.zip", trio, "holds 3 records; its ZIP64 end record counts 4;"},
      {"zip64_counts_65539.zip", trio, "holds 3 records; its ZIP64 end record counts 65539;"},
      {"zip64_counts_70000.zip", trio, "holds 3 records; its ZIP64 end record counts 70000;"},
      // The plain count wrapped, the ZIP64 one whole.
      {"zip64_wrapped_count.zip", trio, "holds 3 records; its end record counts 2;"},
      {"directory_count_too_large.zip", three, "holds 3 records; its end record counts 4;"},
      // Bytes after the records inside the directory's size, where the count agrees with the records.
      {"directory_padded.zip", three, ""},
      {"zip64_matching_record.zip", {"big/a.png", "b.txt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path path = zip_fixture(c.archive);
    // Set up before the reader, because a count that disagrees is reported while the archive is
    // being opened.
    test::FailureRecords reported;
    const ZipReader reader = open_reader(path);
    const std::vector<std::string> logged = reported.of("archive");
    EXPECT_EQ(raw_names(reader), c.names);
    // The last record is the one a count that is too small would cut off, so it is the one read.
    Result<std::string> last = read_named(reader, c.names.back());
    ASSERT_TRUE(last) << last.error();
    EXPECT_FALSE(last->empty());
    // Tests the first character, since comparing a const char* with "" would compare addresses and
    // not text.
    if (*c.logged == '\0') {
      EXPECT_TRUE(logged.empty());
    } else {
      ASSERT_EQ(logged.size(), 1u);
      // Searches for a part of the message, so that the words after the semicolon may change
      // without breaking the test.
      EXPECT_NE(logged[0].find(path.string() + ": the central directory " + c.logged), std::string::npos)
          << logged[0];
    }
  }
}

// A writer that keeps its count in 16 bits and writes no ZIP64 record: 65,537 entries counted as 1.
TEST(ZipReader, ACountWrappedPast65535WithoutAZip64RecordHidesNoEntry) {
  test::TempDir folder;
  std::vector<zip_writer::Entry> entries(65537);
  // Each name is its own record number, so the name found at 65536 also shows that no record was
  // dropped or moved before it.
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(i);
  // All other entries are empty; these bytes show that the last record leads to its own data.
  entries.back().bytes = "the last one";
  const fs::path path = folder.path() / "wrapped.zip";
  zip_writer::write_zip(path, entries);
  test::FailureRecords reported;
  // 65,537 modulo 65,536 is 1, the count the end record holds. A reader that trusted it would list
  // the entry "0" and nothing else.
  const ZipReader reader = open_reader(path);
  const std::vector<std::string> logged = reported.of("archive");
  ASSERT_EQ(reader.record_count(), 65537u);
  EXPECT_EQ(reader.record(65536).raw_name, "65536");
  Result<std::string> last = read_named(reader, "65536");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, "the last one");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("holds 65537 records; its end record counts 1;"), std::string::npos);
}

// Appends the low `bytes` bytes of the value, lowest first, as ZIP fields are stored: 0x04034b50
// in 4 bytes becomes 50 4B 03 04. Higher bits are dropped without notice, and `bytes` must not
// pass 8, since shifting a 64-bit value by 64 or more is undefined.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An archive of `records` records of no name and no data, all naming one local header, whose end record
// counts 1 whatever it holds.
fs::path many_records_zip(const fs::path& folder, std::uint64_t records) {
  // One central record of 46 bytes, built once and repeated. Its name, extra and comment lengths
  // are 0, so the next record may follow at once.
  std::string record;
  put_le(record, 0x02014b50, 4);
  record.append(42, '\0');  // versions, flags, method, time, date, CRC, sizes, lengths, attributes, offset 0
  std::string out;
  // One local header of 30 bytes, the records and an end record of 22: 46,000,052 bytes for a
  // million records, reserved at once to avoid repeated copying.
  out.reserve(30 + records * record.size() + 22);
  // With the 26 zero bytes after it this is a whole local header: stored, no name, no data. It
  // lies at offset 0, where every record points.
  put_le(out, 0x04034b50, 4);
  out.append(26, '\0');
  for (std::uint64_t i = 0; i < records; ++i) out += record;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);  // disks
  // The entries on this disk, then the entries in all. Both say 1, so a refusal can only come from
  // counting the records themselves.
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  // The directory's size has to be true although the count is not, because it tells where the
  // records end. 1,000,001 records make 46,000,046 bytes, well within 32 bits.
  put_le(out, records * record.size(), 4);
  // The directory starts right after the 30 bytes of the local header.
  put_le(out, 30, 4);
  put_le(out, 0, 2);
  const fs::path path = folder / ("records_" + std::to_string(records) + ".zip");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before its path is returned.
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return path;
}

TEST(ZipReader, RefusesADirectoryOfMoreThanAMillionRecordsWhateverItsCount) {
  test::TempDir folder;
  Result<std::shared_ptr<const ArchiveFile>> file =
      ArchiveFile::open(many_records_zip(folder.path(), 1'000'001).string());
  ASSERT_TRUE(file) << file.error();
  Result<ZipReader> refused = ZipReader::open(std::move(file).value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Archive has 1000001 entries; at most 1000000 can be opened");

  // Exactly a million is still accepted: the limit includes its own value, and the archive above
  // is one record past it.
  const ZipReader opened = open_reader(many_records_zip(folder.path(), 1'000'000));
  EXPECT_EQ(opened.record_count(), 1'000'000u);
}

TEST(ZipReader, OpeningARecordFailsWithTheReadersTexts) {
  struct Case {
    const char* archive;
    const char* entry;
    std::string_view text;
  };
  const Case cases[] = {
      {"damaged_records.zip", "encrypted.png", kPasswordRequired},
      {"damaged_records.zip", "zstd.png", kUnsupportedMethod},
      {"methods.zip", "bzip2.png", kUnsupportedMethod},
      {"methods.zip", "lzma.png", kUnsupportedMethod},
      {"damaged_records.zip", "bad_local.png", kInvalidLocalHeader},
      {"damaged_records.zip", "past_end.png", kInvalidLocalHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.entry);
    const ZipReader reader = open_reader(zip_fixture(c.archive));
    const std::size_t position = position_of(reader, c.entry);
    // Without this check a fixture lacking the entry would fail in open_entry for its position,
    // and the text compared below would mislead.
    ASSERT_LT(position, reader.record_count());
    // These faults show in the record or the local header, so opening reports them before any data
    // of the entry is read.
    Result<ZipEntryStream> stream = reader.open_entry(position);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), c.text);
  }
}

TEST(ZipReader, ReadingFailsOnBadDataAndSizesThatLie) {
  const std::pair<const char*, std::string> cases[] = {
      {"bad_crc.png", std::string(kInvalidChecksum)},
      {"cut_deflate.png", "Invalid deflate data: the stream ends early"},
      {"corrupt_deflate.png", "Invalid deflate data: invalid block type"},
      {"bomb.bin", "Entry data is longer than its declared size"},
      {"short.bin", "Entry data is shorter than its declared size"},
      {"stored_long.bin", "Entry data is longer than its declared size"},
  };
  const ZipReader damaged = open_reader(zip_fixture("damaged_records.zip"));
  const ZipReader bomb = open_reader(zip_fixture("bomb.zip"));
  for (const auto& [entry, text] : cases) {
    SCOPED_TRACE(entry);
    // position_of answers the record count for a name it does not find, so an entry absent from
    // the first archive is looked for in the second.
    const ZipReader& reader = position_of(damaged, entry) < damaged.record_count() ? damaged : bomb;
    Result<std::string> bytes = read_named(reader, entry);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), text);
  }
}

TEST(ZipReader, AZipBombStopsAtItsDeclaredSize) {
  // 10 MiB of zeros declared as 1000 bytes: the stream hands out the 1000 and then fails, without
  // inflating the rest.
  const ZipReader reader = open_reader(zip_fixture("bomb.zip"));
  Result<ZipEntryStream> stream = reader.open_entry(position_of(reader, "bomb.bin"));
  ASSERT_TRUE(stream);
  // Holds 65,536 bytes, far more than the 1000 declared, so the buffer is not what stops the first
  // read.
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  int reads = 0;
  Result<std::size_t> got = std::size_t{0};
  // Ends on an error or on 0 bytes, the regular end. `got` is declared outside the loop so that
  // the two can be told apart afterwards.
  while ((got = stream->read(buffer.data(), buffer.size())) && *got > 0) {
    total += *got;
    ++reads;
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Entry data is longer than its declared size");
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(stream->produced(), 1000u);
  // The first call hands out all 1000 bytes and the second one fails. Had the failure come with
  // the first call, those bytes would have been lost to the caller.
  EXPECT_EQ(reads, 1);
  // A failed stream stays failed.
  Result<std::size_t> again = stream->read(buffer.data(), buffer.size());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), got.error());
}

TEST(ZipReader, ALimitRefusesEntriesBeforeAnythingIsReserved) {
  const ZipReader huge = open_reader(zip_fixture("zip64_huge_declared.zip"));
  // Uses read_named's default limit of 2^30 bytes, against a declared size of 2^40.
  Result<std::string> refused = read_named(huge, "huge.bin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Entry of 1099511627776 bytes exceeds the limit of 1073741824 bytes");
  // Above the limit, and past what 1000 zeros of Deflate could ever expand to: a prefix read reserves
  // only what the compressed bytes can hold, and gets the zeros there are.
  Result<ZipEntryStream> stream = huge.open_entry(0);
  ASSERT_TRUE(stream);
  // The bound comes from the compressed bytes, not from the declared size: it stays under 16 MiB
  // where the record claims 1 TiB.
  EXPECT_LT(stream->max_output(), std::uint64_t{1} << 24);
  // Asks for 1 GiB and gets the 1000 bytes there are: a prefix read returns what it has and does
  // not turn a short entry into an error.
  EXPECT_EQ(read_entry_prefix(*stream, std::size_t{1} << 30), std::string(1000, '\0'));

  const ZipReader bomb = open_reader(zip_fixture("bomb.zip"));
  // The entry has 5000 bytes: a limit of 4999 refuses it and a limit of 5000 lets it through, so
  // the limit itself is allowed.
  EXPECT_FALSE(read_named(bomb, "small.bin", 4999));
  Result<std::string> exact = read_named(bomb, "small.bin", 5000);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, std::string(5000, 'z'));
}

TEST(ZipReader, SkippingMovesOnWithoutHandingBytesOut) {
  const ZipReader reader = open_reader(zip_fixture("stored_and_deflate.zip"));
  struct Case {
    const char* entry;
    std::string bytes;
  };
  const Case cases[] = {
      {"folder/stored.txt", "stored bytes\n"},
      {"noise.bin", noise(300000)},  // Deflate data skipped over several input buffers
  };
  for (const Case& c : cases) {
    // Nothing, a part and the whole entry. For "stored bytes\n" a skip of 7 leaves "bytes\n", and
    // a skip of all 13 leaves an empty rest that still has to read as a success.
    for (const std::uint64_t skipped : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{c.bytes.size()}}) {
      Result<ZipEntryStream> stream = reader.open_entry(position_of(reader, c.entry));
      ASSERT_TRUE(stream.ok());
      ASSERT_TRUE(stream->skip(skipped).ok()) << c.entry << " " << skipped;
      // Skipped bytes count as produced, so produced() is the position in the entry and not the
      // number of bytes handed out.
      EXPECT_EQ(stream->produced(), skipped);
      Result<std::string> rest = read_whole_entry(*stream, std::uint64_t{1} << 30);
      ASSERT_TRUE(rest.ok()) << c.entry << " " << skipped << ": " << rest.error();
      EXPECT_EQ(*rest, c.bytes.substr(skipped)) << c.entry << " " << skipped;
    }
    Result<ZipEntryStream> past = reader.open_entry(position_of(reader, c.entry));
    // One byte more than the entry holds is a failure, not a skip cut short at the end.
    EXPECT_FALSE(past->skip(c.bytes.size() + 1).ok()) << c.entry;
    char byte = 0;
    EXPECT_FALSE(past->read(&byte, 1).ok()) << c.entry;  // the failure stays
  }
}

TEST(ZipReader, PrefixReadsStopAtTheCountOrAtTheFirstError) {
  const ZipReader reader = open_reader(zip_fixture("stored_and_deflate.zip"));
  for (const char* entry : {"noise.bin", "folder/stored.txt"}) {
    SCOPED_TRACE(entry);
    Result<ZipEntryStream> stream = reader.open_entry(position_of(reader, entry));
    ASSERT_TRUE(stream);
    // Both entries are longer than 7 bytes, so the count ends the read. The comparison needs
    // noise(7) to be the start of noise(300000).
    const std::string prefix = read_entry_prefix(*stream, 7);
    EXPECT_EQ(prefix, std::string(entry) == "noise.bin" ? noise(7) : "stored ");
    // The rest read after it, the prefix put first, is the whole entry.
    Result<std::string> whole = read_whole_entry(*stream, std::uint64_t{1} << 30, prefix);
    ASSERT_TRUE(whole) << whole.error();
    // Compares inside EXPECT_TRUE, because EXPECT_EQ would print the 300,000 bytes when they
    // differ.
    EXPECT_TRUE(*whole == (std::string(entry) == "noise.bin" ? noise(300000) : "stored bytes\n"));
  }
  // The bytes before a checksum failure are kept.
  const ZipReader damaged = open_reader(zip_fixture("damaged_records.zip"));
  Result<ZipEntryStream> bad = damaged.open_entry(position_of(damaged, "bad_crc.png"));
  ASSERT_TRUE(bad);
  // Far more is asked for than the entry has, so the read runs into the bad checksum. The 8 bytes
  // before it are returned, and the plain string carries no sign of the error.
  EXPECT_EQ(read_entry_prefix(*bad, 1000), "checksum");
}

TEST(ZipReader, CopiesReadTheSameEntryIndependentlyOnSeveralThreads) {
  const ZipReader reader = open_reader(zip_fixture("stored_and_deflate.zip"));
  const std::size_t position = position_of(reader, "noise.bin");
  const std::string expected = noise(300000);
  // Sized before a thread starts: each thread holds a reference to its own element, which growing
  // the vector would invalidate.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::string& result : results) {
    // Each thread opens its own stream on its own copy of the reader. The position within an entry
    // belongs to the stream, so the threads need no lock.
    threads.emplace_back([copy = reader, position, &result] {
      Result<ZipEntryStream> stream = copy.open_entry(position);
      if (!stream) return;
      // Small uneven reads interleave the threads' positions in the one shared descriptor.
      std::vector<char> buffer(4093);
      Result<std::size_t> got = std::size_t{0};
      while ((got = stream->read(buffer.data(), buffer.size())) && *got > 0)
        result.append(buffer.data(), *got);
      // Puts the error text in place of the bytes, so that the comparison after the join fails. A
      // stream that did not open leaves an empty string, which fails as well.
      if (!got) result = got.error();
    });
  }
  // Joining comes before the results are read, and destroying a thread that is still joinable
  // would end the program.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_TRUE(result == expected);
}

TEST(ZipReader, TheReadersOwnNamesAreCodePage437OrLossyUtf8) {
  // The system's converter serves as an independent source for the expected characters, so the
  // test needs no table of its own.
  iconv_t converter = ::iconv_open("UTF-8", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* in_at = in;
    char* out_at = out;
    // iconv moves the pointers and lowers the counts as it works, so all four are set anew for
    // each byte.
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(::iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
    const std::string raw = std::string("a") + in[0];
    ZipRecord record;
    record.raw_name = raw;
    // out_at now points just past the last byte written, which bounds the UTF-8 form of the
    // character: code page 437 needs two or three bytes here.
    EXPECT_EQ(reader_name(record), "a" + std::string(out, out_at)) << byte;
  }
  ::iconv_close(converter);

  ZipRecord flagged;
  // Bit 11 marks the name as UTF-8. The byte FF never occurs in valid UTF-8, so it becomes the
  // replacement character while the rest of the name stays.
  flagged.flags = 0x0800;
  flagged.raw_name = "ok\xFF.png";
  EXPECT_EQ(reader_name(flagged), "ok\uFFFD.png");
}

// An archive copied to a folder of its own, so that the test may change it under an open reader.
class ChangedArchive : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so every test changes a copy of its own and
  // the shared archive stays as it was.
  void SetUp() override {
    path_ = folder_.path() / "changed.zip";
    fs::copy_file(zip_fixture("stored_and_deflate.zip"), path_);
  }

  test::TempDir folder_;
  fs::path path_;
};

TEST_F(ChangedArchive, ATruncatedFileFailsReadsWithoutCrashing) {
  const ZipReader reader = open_reader(path_);
  const std::size_t noise_at = position_of(reader, "noise.bin");
  const std::size_t last = position_of(reader, "empty.txt");
  // Opened before the cut, so the test covers both a stream already under way and an entry opened
  // afterwards.
  Result<ZipEntryStream> stream = reader.open_entry(noise_at);
  ASSERT_TRUE(stream);
  // Leaves the first 1000 bytes: too few for the noise data, and the header of empty.txt lies past
  // them.
  fs::resize_file(path_, 1000);

  Result<std::string> rest = read_whole_entry(*stream, std::uint64_t{1} << 30);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error(), "Unexpected end of zip file");
  Result<ZipEntryStream> gone = reader.open_entry(last);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Unexpected end of zip file");
}

TEST_F(ChangedArchive, AnArchiveReplacedByRenameIsStillReadAsItWas) {
  const ZipReader reader = open_reader(path_);
  const fs::path other = folder_.path() / "other.zip";
  fs::copy_file(zip_fixture("names.zip"), other);
  // The rename gives the path to another file, but on POSIX systems an open descriptor keeps the
  // old one alive until it is closed.
  fs::rename(other, path_);
  // Opened after the swap by a name that names.zip does not have, so a reader that went back to
  // the path would fail here.
  Result<std::string> bytes = read_named(reader, "folder/stored.txt");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "stored bytes\n");
}

TEST_F(ChangedArchive, BytesRewrittenInPlaceFailTheirChecksum) {
  const ZipReader reader = open_reader(path_);
  Result<ZipEntryStream> stream = reader.open_entry(position_of(reader, "folder/stored.txt"));
  ASSERT_TRUE(stream);
  {
    // The stored bytes follow the local header and the name: overwrite them with as many others.
    std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
    // The local header has 30 fixed bytes and "folder/stored.txt" 17, so the data starts 47 bytes
    // after the header's offset. This holds only while the fixture's local header has no extra
    // field.
    file.seekp(static_cast<std::streamoff>(reader.record(1).local_header_offset + 30 + 17));
    // Also 13 bytes, so sizes and offsets stay right and the checksum alone can tell the
    // difference. The block closes the file, which writes the bytes out before the entry is read.
    file << "STORED BYTES\n";
  }
  Result<std::string> bytes = read_whole_entry(*stream, 1 << 20);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), kInvalidChecksum);
}

TEST(ArchiveFile, OpensOnlyRegularFiles) {
  Result<std::shared_ptr<const ArchiveFile>> missing = ArchiveFile::open("/nonexistent/lorvane/a.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  test::TempDir folder;
  Result<std::shared_ptr<const ArchiveFile>> directory = ArchiveFile::open(folder.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
  const fs::path fifo = folder.path() / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a pipe for reading waits until something opens it for writing. Nothing does
  // here, so an open that waited would hang the test.
  Result<std::shared_ptr<const ArchiveFile>> pipe = ArchiveFile::open(fifo.string());
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "Invalid argument (os error 22)");
}

TEST(ArchiveFile, NeverReadsPastTheLengthItWasOpenedWith) {
  Result<std::shared_ptr<const ArchiveFile>> file = ArchiveFile::open(zip_fixture("empty.zip").string());
  ASSERT_TRUE(file);
  const ArchiveFile& archive = **file;
  // An archive without entries is just its end record of 22 bytes, which makes the bounds below
  // easy to follow.
  ASSERT_EQ(archive.size(), 22u);
  char buffer[32];
  EXPECT_TRUE(archive.read_at(0, 22, buffer));
  EXPECT_TRUE(archive.read_at(22, 0, buffer));
  // One byte too many, one byte from the end, no bytes from past the end, and an offset of 2^64 -
  // 1 with length 2. That last sum wraps to 1, so a check that adds the two would let it through.
  for (const auto& [offset, length] :
       {std::pair<std::uint64_t, std::size_t>{0, 23}, {22, 1}, {23, 0}, {~std::uint64_t{0}, 2}}) {
    Status read = archive.read_at(offset, length, buffer);
    ASSERT_FALSE(read) << offset << " " << length;
    EXPECT_EQ(read.error(), "Unexpected end of zip file");
  }
}

}  // namespace
}  // namespace lorvane::archive
