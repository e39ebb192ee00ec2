// WebP reader: canvas size over frame size, last EXIF/XMP chunk wins, RIFF bounds and damaged chunks.
#include <gtest/gtest.h>

#include "metadata/readers/webp.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"

namespace lorvane {
namespace {

using fixtures::WebpBuilder;

// The full probe, giving EXIF, XMP and size; size_walk below runs the separate walk that looks for
// the size alone.
MediaProbe probe_webp_bytes(std::string_view bytes) {
  return fixtures::read_all_ways(bytes, [](readers::ByteSource& s) { return readers::probe_webp(s); });
}

MediaDimensions size_walk(std::string_view bytes) {
  return fixtures::read_all_ways(bytes, [](readers::ByteSource& s) { return readers::webp_size_walk(s); });
}

// An empty exif or xmp means the probe must report none, and a default size means that no size was
// found.
struct WebpCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> exif;
  std::optional<std::string> xmp;
  MediaDimensions size;
};

// Some rows need their arithmetic. A RIFF size of 4 + 10 covers the WEBP tag, an 8-byte chunk
// header and the 2 bytes "in", so the XMP chunk after it lies outside the walk. A VP8X chunk of 8
// bytes is short of the 10 it needs and ends the walk, losing the EXIF and the 5 by 5 frame behind
// it. A VP8 chunk without its start code is only passed over, so the VP8L after it gives 3 by 4.
std::vector<WebpCase> webp_cases() {
  return {
      {"canvas_wins_over_frame",
       WebpBuilder().vp8x(1000, 500).vp8(998, 498).chunk("EXIF", std::string("MM\0*", 4)).bytes(),
       std::string("MM\0*", 4), std::nullopt, MediaDimensions::of(1000, 500)},
      {"simple_lossy", WebpBuilder().vp8(998, 498).bytes(), std::nullopt, std::nullopt,
       MediaDimensions::of(998, 498)},
      {"simple_lossless", WebpBuilder().vp8l(4097, 3).bytes(), std::nullopt, std::nullopt,
       MediaDimensions::of(4097, 3)},
      {"first_frame_gives_size", WebpBuilder().vp8l(10, 10).vp8(20, 20).bytes(), std::nullopt, std::nullopt,
       MediaDimensions::of(10, 10)},
      {"last_exif_and_xmp_win",
       WebpBuilder()
           .vp8x(2, 2)
           .chunk("EXIF", "odd")
           .chunk("XMP ", "<a/>")
           .chunk("EXIF", "two!")
           .chunk("XMP ", "<b/>")
           .bytes(),
       "two!", "<b/>", MediaDimensions::of(2, 2)},
      {"short_vp8x_ends_walk",
       WebpBuilder().chunk("VP8X", "12345678").chunk("EXIF", "lost").vp8(5, 5).bytes(),
       std::nullopt,
       std::nullopt,
       {}},
      {"vp8_without_start_code", WebpBuilder().chunk("VP8 ", std::string(12, '\x01')).vp8l(3, 4).bytes(),
       std::nullopt, std::nullopt, MediaDimensions::of(3, 4)},
      {"vp8l_without_signature",
       WebpBuilder().chunk("VP8L", "\x2E\x01\x02\x03\x04").bytes(),
       std::nullopt,
       std::nullopt,
       {}},
      {"riff_size_bounds_the_walk",
       WebpBuilder().chunk("EXIF", "in").chunk("XMP ", "out").bytes_with_riff_size(4 + 10),
       std::string("in"),
       std::nullopt,
       {}},
      {"riff_size_below_four",
       WebpBuilder().vp8(5, 5).bytes_with_riff_size(3),
       std::nullopt,
       std::nullopt,
       {}},
      {"chunk_larger_than_file_ends_walk",
       WebpBuilder().vp8x(9, 9).bytes_with_riff_size(0xFFFFFFF0) + std::string("EXIF\xFF\xFF\xFF\x7F", 8) +
           "data",
       std::nullopt, std::nullopt, MediaDimensions::of(9, 9)},
      {"not_webp", std::string("RIFF\x04\0\0\0WAVE", 12), std::nullopt, std::nullopt, {}},
      {"header_only", std::string("RIFF\x04\0\0\0WEBP", 12), std::nullopt, std::nullopt, {}},
  };
}

TEST(WebpReader, ChunkTable) {
  for (const WebpCase& c : webp_cases()) {
    SCOPED_TRACE(c.name);
    MediaProbe probe = probe_webp_bytes(c.bytes);
    EXPECT_EQ(probe.exif, c.exif);
    EXPECT_EQ(probe.xmp, c.xmp);
    EXPECT_EQ(probe.dimensions, c.size);
  }
}

TEST(WebpReader, OversizedMetadataIsSkippedNotCut) {
  const std::size_t mib = 1u << 20;
  // The 17 MiB chunk stands before the EXIF, so finding "small" shows that the walk stepped over
  // the whole payload and went on.
  std::string bytes =
      WebpBuilder().vp8x(4, 4).chunk("XMP ", std::string(17 * mib, 'x')).chunk("EXIF", "small").bytes();
  MediaProbe probe = probe_webp_bytes(bytes);
  EXPECT_FALSE(probe.xmp);
  EXPECT_EQ(probe.exif, "small");
}

// An animation's frames are skipped unread, however many there are: its EXIF and XMP at the end are found
// through the first buffer, the chunk headers and their own bytes.
TEST(WebpReader, AnimationFramesAreNotRead) {
  // The length 4 is given because the bytes contain a zero, at which a plain C string would end.
  const std::string exif = std::string("MM\0*", 4) + std::string(3000, 'e');
  const std::string xmp = "<x:xmpmeta>" + std::string(5000, 'x') + "</x:xmpmeta>";
  const std::string frame(12001, 'f');  // odd, so every frame has its pad byte
  const std::size_t frames = 150;
  WebpBuilder webp;
  webp.vp8x(1000, 500).chunk("ANIM", std::string(6, '\0'));
  for (std::size_t i = 0; i < frames; ++i) webp.chunk("ANMF", frame);
  webp.chunk("EXIF", exif).chunk("XMP ", xmp);
  const std::string bytes = webp.bytes();

  // Counts the bytes fetched from the source, since the probe's result alone cannot show whether
  // the frames were read.
  auto [probe, fetched, reads] =
      fixtures::read_counting_fetches(bytes, readers::ByteSource::kPictureBuffer,
                                      [](readers::ByteSource& s) { return readers::probe_webp(s); });
  EXPECT_EQ(probe.exif, exif);
  EXPECT_EQ(probe.xmp, xmp);
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(1000, 500));
  // Beyond the first buffer the budget is 3004 bytes of EXIF, 5023 of XMP, 150 chunk headers of 8
  // bytes and 4096 to spare: 13323 in all. The frames take 150 times 12010 bytes, about 1.8
  // million, so reading even a few of them breaks the limit.
  EXPECT_LE(fetched, readers::ByteSource::kPictureBuffer + exif.size() + xmp.size() + 8 * frames + 4096)
      << "of a file of " << bytes.size() << " bytes";
}

TEST(WebpReader, SizeWalkTakesTheFirstFrameChunk) {
  // 301 is odd, so a pad byte follows the profile; a walk that forgot it would look for the next
  // chunk one byte early.
  EXPECT_EQ(size_walk(WebpBuilder().chunk("ICCP", std::string(301, 'c')).vp8l(640, 360).bytes()),
            MediaDimensions::of(640, 360));
  // VP8X stores width and height less one, so ten zero bytes mean 1 by 1.
  EXPECT_EQ(size_walk(WebpBuilder().chunk("VP8X", std::string(10, '\0')).bytes()), MediaDimensions::of(1, 1));
  // Nine bytes are one short of a lossy frame header. The size walk ends there without a size and
  // does not go on to the 5 by 5 frame.
  EXPECT_FALSE(size_walk(WebpBuilder().chunk("VP8 ", "123456789").vp8l(5, 5).bytes()).is_found());
  EXPECT_FALSE(size_walk(WebpBuilder().chunk("ALPH", "abc").bytes()).is_found());
}

TEST(WebpReader, HeaderSize) {
  std::string lossy = WebpBuilder().vp8(320, 240).bytes();
  // Thirty bytes are the 12 of the RIFF header, 8 of the chunk header and 10 of the frame header,
  // whose last four hold the size. With 29 the height is cut.
  EXPECT_EQ(readers::webp_size_from_header(lossy.substr(0, 30)), MediaDimensions::of(320, 240));
  EXPECT_FALSE(readers::webp_size_from_header(lossy.substr(0, 29)).is_found());
  std::string extended = WebpBuilder().chunk("ICCP", "abc").vp8x(4000, 3000).bytes();
  EXPECT_EQ(readers::webp_size_from_header(extended), MediaDimensions::of(4000, 3000));
  // The ICCP chunk takes 8 + 3 + 1 pad bytes, so the VP8X header runs from 24 to 32. The cut
  // leaves that header without any payload.
  EXPECT_FALSE(readers::webp_size_from_header(extended.substr(0, 32)).is_found());
}

}  // namespace
}  // namespace lorvane
