// JPEG reader: first EXIF and XMP segments win, the last frame header before the scan gives the size, and
// damaged segment lists end the walk with what was found.
#include <gtest/gtest.h>

#include "metadata/readers/jpeg.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"

namespace lorvane {
namespace {

using fixtures::JpegBuilder;

// Runs JPEG byte strings through three functions: probe_jpeg collects EXIF, XMP and size,
// jpeg_size_walk looks only for the size, and jpeg_size_from_header does so on bytes in memory and
// tolerates stray ones. The first two read through a ByteSource and go through read_all_ways,
// while a separate test counts the bytes fetched. Pieces from several builders are joined, with
// the leading start-of-image marker cut off by substr, to put damage at an exact place.
MediaProbe probe_jpeg_bytes(std::string_view bytes) {
  return fixtures::read_all_ways(bytes, [](readers::ByteSource& s) { return readers::probe_jpeg(s); });
}

MediaDimensions size_walk(std::string_view bytes) {
  return fixtures::read_all_ways(bytes, [](readers::ByteSource& s) { return readers::jpeg_size_walk(s); });
}

// The length is given because the literal contains NUL bytes. Expected values start with this
// prefix, since the probe keeps the identifier as part of the EXIF blob.
const std::string kExifPrefix("Exif\0\0MM\0*", 10);

struct JpegCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> exif;
  // An empty string differs from nullopt: a segment with the XMP identifier and nothing after it
  // counts as found.
  std::optional<std::string> xmp;
  MediaDimensions size;
};

// A segment's length counts its own two bytes, so a length of 1 is impossible and ends the walk.
// The cut segment claims 0x1000, or 4096, bytes but has only six after the length. The short frame
// header ends inside the width, yet the walk goes on and finds the EXIF after it. For the fill
// bytes, substr(3) drops FF D8 FF, so that C0 follows directly on the three FF bytes added before
// it.
std::vector<JpegCase> jpeg_cases() {
  return {
      {"exif_xmp_and_frame",
       JpegBuilder().exif("first").xmp("<x:xmpmeta/>").frame(0xC0, 640, 480).scan(64).bytes(),
       kExifPrefix + "first", "<x:xmpmeta/>", MediaDimensions::of(640, 480)},
      {"first_exif_and_first_xmp_win",
       JpegBuilder().exif("one").xmp("a").exif("two").xmp("b").frame(0xC2, 10, 20).scan(8).bytes(),
       kExifPrefix + "one", "a", MediaDimensions::of(10, 20)},
      {"xmp_identifier_alone_is_an_empty_packet", JpegBuilder().xmp("").frame(0xC1, 1, 2).scan(8).bytes(),
       std::nullopt, "", MediaDimensions::of(1, 2)},
      {"later_frame_header_replaces",
       JpegBuilder().frame(0xC0, 100, 50).frame(0xC2, 200, 150).scan(8).bytes(), std::nullopt, std::nullopt,
       MediaDimensions::of(200, 150)},
      {"nothing_after_start_of_scan",
       JpegBuilder().frame(0xC0, 100, 50).scan(64).raw(JpegBuilder().exif("late").bytes().substr(2)).bytes(),
       std::nullopt, std::nullopt, MediaDimensions::of(100, 50)},
      {"fill_bytes_before_a_marker",
       JpegBuilder()
           .raw("\xFF\xFF\xFF")
           .raw(JpegBuilder().frame(0xC0, 7, 9).bytes().substr(3))
           .scan(8)
           .bytes(),
       std::nullopt, std::nullopt, MediaDimensions::of(7, 9)},
      {"other_app1_payload_ignored",
       JpegBuilder().segment(0xE1, std::string("Exif\0!xx", 8)).frame(0xC0, 3, 4).bytes(), std::nullopt,
       std::nullopt, MediaDimensions::of(3, 4)},
      {"short_frame_header_gives_no_size",
       JpegBuilder().segment(0xC0, std::string("\x08\x00\x10\x00", 4)).exif("e").bytes(),
       kExifPrefix + "e",
       std::nullopt,
       {}},
      {"length_below_two_stops",
       JpegBuilder().exif("kept").raw(std::string("\xFF\xC0\x00\x01", 4)).bytes(),
       kExifPrefix + "kept",
       std::nullopt,
       {}},
      {"stray_byte_instead_of_marker_stops",
       JpegBuilder()
           .exif("kept")
           .raw(std::string_view("\0", 1))
           .raw(JpegBuilder().frame(0xC0, 5, 5).bytes().substr(2))
           .bytes(),
       kExifPrefix + "kept",
       std::nullopt,
       {}},
      {"segment_cut_short_keeps_earlier_finds",
       JpegBuilder().frame(0xC0, 40, 30).bytes() + std::string("\xFF\xE1\x10\x00Exif\0\0", 10), std::nullopt,
       std::nullopt, MediaDimensions::of(40, 30)},
      {"three_bytes", std::string("\xFF\xD8\xFF", 3), std::nullopt, std::nullopt, {}},
      {"not_a_jpeg", "GIF89a....", std::nullopt, std::nullopt, {}},
  };
}

TEST(JpegReader, SegmentTable) {
  for (const JpegCase& c : jpeg_cases()) {
    SCOPED_TRACE(c.name);
    MediaProbe probe = probe_jpeg_bytes(c.bytes);
    EXPECT_EQ(probe.exif, c.exif);
    EXPECT_EQ(probe.xmp, c.xmp);
    EXPECT_EQ(probe.dimensions, c.size);
    // EXIF and XMP stay in their own fields; this reader adds no text chunks.
    EXPECT_TRUE(probe.chunks.empty());
  }
}

// Large segments the walk passes over (colour profiles split over many APP2 segments) and the scan data
// after the last header are not read: the probe fetches the first buffer, the segment headers and the
// segments it keeps.
TEST(JpegReader, SkippedSegmentsAndScanDataAreNotRead) {
  const std::string tiff(2000, 't');
  const std::string packet = "<x:xmpmeta>" + std::string(20000, 'x') + "</x:xmpmeta>";
  const std::size_t profiles = 12;
  JpegBuilder jpeg;
  jpeg.exif(tiff);
  // Twelve payloads of 60,000 bytes put 720,000 bytes between the EXIF and the XMP, so the walk
  // has to jump over them to find the packet.
  for (std::size_t i = 0; i < profiles; ++i) jpeg.segment(0xE2, std::string(60000, 'c'));
  jpeg.xmp(packet).frame(0xC0, 4000, 3000).scan(2u << 20);
  const std::string bytes = jpeg.bytes();

  auto [probe, fetched, reads] =
      fixtures::read_counting_fetches(bytes, readers::ByteSource::kPictureBuffer,
                                      [](readers::ByteSource& s) { return readers::probe_jpeg(s); });
  EXPECT_EQ(probe.exif, kExifPrefix + tiff);
  EXPECT_EQ(probe.xmp, packet);
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(4000, 3000));
  // The allowance is the first buffer, the 20,023-byte packet, 8 bytes for each of the 12 profile
  // headers (96), and 64 + 4096 to spare. Reading even one profile of 60,000 bytes in full would
  // exceed it.
  EXPECT_LE(fetched, readers::ByteSource::kPictureBuffer + packet.size() + 64 + 8 * profiles + 4096)
      << "of a file of " << bytes.size() << " bytes";
}

TEST(JpegReader, SizeWalkSkipsSegmentsAndStopsAtScan) {
  EXPECT_EQ(size_walk(fixtures::exif_jpeg(1920, 1080, 30000)), MediaDimensions::of(1920, 1080));
  // The frame header comes after the scan, where the walk has already stopped.
  EXPECT_FALSE(size_walk(JpegBuilder().exif("e").scan(16).frame(0xC0, 1, 1).bytes()).is_found());
  EXPECT_FALSE(size_walk(JpegBuilder().segment(0xC0, std::string("\x08\x00\x10\x00", 4)).bytes()).is_found());
  // Nine bytes end three bytes into the EXIF payload, so the walk must stop without a size.
  EXPECT_FALSE(size_walk(JpegBuilder().exif("e").bytes().substr(0, 9)).is_found());
}

// Unlike the two walks over a ByteSource, this one goes on past bytes that are not a marker, but a
// scan still ends it.
TEST(JpegReader, HeaderSizeStepsOverStrayBytes) {
  // Without its start-of-image marker the frame can be appended to other pieces.
  std::string frame = JpegBuilder().frame(0xC0, 300, 200).bytes().substr(2);
  struct Case {
    const char* name;
    std::string bytes;
    MediaDimensions size;
  } cases[] = {
      {"frame_first", "\xFF\xD8" + frame, MediaDimensions::of(300, 200)},
      {"after_app_segment", JpegBuilder().exif("xyz").bytes() + frame, MediaDimensions::of(300, 200)},
      {"stray_bytes_between", JpegBuilder().exif("xyz").bytes() + std::string("\0\x01", 2) + frame,
       MediaDimensions::of(300, 200)},
      {"frame_beyond_prefix", JpegBuilder().exif(std::string(100, 'e')).bytes().substr(0, 64), {}},
      {"frame_cut_inside_size", ("\xFF\xD8" + frame).substr(0, 9), {}},
      {"scan_before_frame", JpegBuilder().scan(4).bytes() + frame, {}},
      {"too_short", std::string("\xFF\xD8\xFF\xC0\x00", 5), {}},
  };
  // In the row cut to 9 bytes, the marker, length, precision and height are all there (2 + 2 + 2 +
  // 1 + 2) but the width is missing, and half a size must not be reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readers::jpeg_size_from_header(c.bytes), c.size);
  }
}

}  // namespace
}  // namespace lorvane
