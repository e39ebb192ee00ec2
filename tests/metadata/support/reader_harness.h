// Runs a container reader over the same bytes from a file (with the readers' buffer and with a tiny one
// that makes every read refill) and from memory, and checks that all three agree and that none read a
// byte more than the input holds.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "metadata/probe.h"
#include "metadata/readers/byte_source.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane {

void PrintTo(const MediaProbe& probe, std::ostream* out);
void PrintTo(const MediaDimensions& size, std::ostream* out);
void PrintTo(const TextChunk& chunk, std::ostream* out);

namespace fixtures {

template <typename Reader>
auto read_all_ways(std::string_view bytes, Reader reader) {
  test::TempDir dir;
  std::filesystem::path path = dir.write("fixture", bytes);
  std::optional<readers::ByteSource> buffered =
      readers::ByteSource::open(path, readers::ByteSource::kPictureBuffer);
  std::optional<readers::ByteSource> tiny = readers::ByteSource::open(path, 7);
  EXPECT_TRUE(buffered && tiny) << "fixture cannot be opened";
  auto from_file = reader(*buffered);
  auto from_tiny = reader(*tiny);
  readers::ByteSource memory = readers::ByteSource::over(bytes);
  auto from_memory = reader(memory);
  EXPECT_EQ(from_file, from_tiny) << "a small read buffer changed the result";
  EXPECT_EQ(from_file, from_memory) << "reading from memory changed the result";
  EXPECT_EQ(buffered->bytes_read(), memory.bytes_read()) << "the file was read differently from memory";
  EXPECT_EQ(tiny->bytes_read(), memory.bytes_read()) << "a small read buffer read differently";
  EXPECT_LE(memory.bytes_read(), bytes.size()) << "the reader read bytes twice";
  return from_file;
}

template <typename Result>
struct Fetched {
  Result result;
  std::uint64_t bytes = 0;  // fetched from the file
  std::uint64_t reads = 0;  // the reads that fetched them
};

// A reader's result over a file holding `bytes`, read through a buffer of `buffer` bytes, with the bytes
// it fetched from the file for it and the number of reads.
template <typename Reader>
auto read_counting_fetches(std::string_view bytes, std::size_t buffer, Reader reader) {
  test::TempDir dir;
  std::optional<readers::ByteSource> source = readers::ByteSource::open(dir.write("fixture", bytes), buffer);
  EXPECT_TRUE(source) << "fixture cannot be opened";
  auto result = reader(*source);
  return Fetched<decltype(result)>{std::move(result), source->bytes_fetched(), source->file_reads()};
}

}  // namespace fixtures
}  // namespace lorvane
