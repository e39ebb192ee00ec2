// ByteSource: reads within the length a file had at open, through any buffer size, as from memory.
#include <gtest/gtest.h>

#include "metadata/readers/byte_source.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::readers {
namespace {

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
  return out;
}

TEST(ByteSource, FileAndMemoryAgreeOnEveryReadPattern) {
  test::TempDir dir;
  const std::string data = pattern(100000);
  std::filesystem::path path = dir.write("data", data);
  for (std::size_t buffer : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, ByteSource::kPictureBuffer}) {
    SCOPED_TRACE(buffer);
    std::optional<ByteSource> file = ByteSource::open(path, buffer);
    ASSERT_TRUE(file);
    ByteSource memory = ByteSource::over(data);
    std::string scratch_a;
    std::string scratch_b;
    // Reads of many sizes, skips and seeks backwards and forwards.
    std::uint64_t steps[][2] = {{0, 10},        {5, 4096}, {99990, 10}, {99990, 11},
                                {12345, 70000}, {3, 0},    {200000, 1}};
    for (auto [at, count] : steps) {
      file->seek(at);
      memory.seek(at);
      std::optional<std::string_view> a = file->view(count, scratch_a);
      std::optional<std::string_view> b = memory.view(count, scratch_b);
      ASSERT_EQ(a.has_value(), b.has_value()) << at << "+" << count;
      if (a) {
        EXPECT_EQ(*a, *b);
        EXPECT_EQ(*a, data.substr(at, count));
      }
      EXPECT_EQ(file->position(), at + count);
      EXPECT_EQ(memory.position(), at + count);
    }
    file->seek(99000);
    EXPECT_EQ(file->view_up_to(5000, scratch_a), data.substr(99000));
    file->skip(~std::uint64_t{0});
    char byte;
    EXPECT_FALSE(file->read(&byte, 1));
  }
}

TEST(ByteSource, ReadsStopAtTheLengthSeenWhenOpened) {
  test::TempDir dir;
  std::filesystem::path path = dir.write("grows", "0123456789");
  std::optional<ByteSource> source = ByteSource::open(path, 4);
  ASSERT_TRUE(source);
  dir.write("grows", "0123456789abcdef");
  std::string scratch;
  source->seek(8);
  EXPECT_EQ(source->view_up_to(100, scratch), "89");
  EXPECT_FALSE(source->view(3, scratch));

  // A file that shrank under the reader gives failed reads, not stale or invented bytes.
  std::optional<ByteSource> shrinking = ByteSource::open(path, 4);
  std::filesystem::resize_file(path, 6);
  shrinking->seek(4);
  EXPECT_FALSE(shrinking->view(3, scratch));  // through the buffer
  shrinking->seek(4);
  EXPECT_FALSE(shrinking->view(5, scratch));  // past the buffer, straight from the file
  shrinking->seek(4);
  EXPECT_EQ(shrinking->view(2, scratch), "45");
}

TEST(ByteSource, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  EXPECT_FALSE(ByteSource::open(dir.path(), 16));
  EXPECT_FALSE(ByteSource::open(dir.path() / "missing", 16));
  EXPECT_FALSE(ByteSource::open("/dev/zero", 16));
}

}  // namespace
}  // namespace lorvane::readers
