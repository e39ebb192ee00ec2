// Archive entries probed in memory: the given extension alone picks the reader, and what counts as
// something to convert.
#include <gtest/gtest.h>

#include "metadata/readers/buffer.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"

namespace lorvane {
namespace {

using fixtures::PngBuilder;

// Sends in-memory entries and their extensions through probe_buffer and checks the parts of the
// result separately: a probe when there is something to convert, plain text for text entries, and
// a size that can be present without either. probe_entry fixes the ComfyUI check to the one from
// the fixtures, so the tests vary only bytes and extension. The video test also calls
// probe_video_buffer directly. The last test covers the functions that return only a size, which
// are given prefixes of entries and so may find the header cut away.
BufferProbe probe_entry(std::string_view bytes, std::string_view extension) {
  return probe_buffer(bytes, extension, fixtures::usable_with_sampler);
}

// A probe and a size are independent results: the PNG without text yields no probe but still
// reports 600x400, while PNG bytes named jpg yield neither.
TEST(BufferProbe, PicturesByExtension) {
  std::string with_text = PngBuilder().ihdr(600, 400).text("parameters", "Steps: 20").iend().bytes();
  std::string without_text = PngBuilder().ihdr(600, 400).idat(10).iend().bytes();
  std::string jpeg = fixtures::exif_jpeg(300, 200, 100);
  std::string jpeg_no_exif = fixtures::JpegBuilder().frame(0xC0, 30, 20).scan(8).bytes();
  std::string webp = fixtures::WebpBuilder().vp8x(50, 60).chunk("XMP ", "<x/>").bytes();
  struct Case {
    const char* name;
    std::string bytes;
    std::string extension;
    // Whether a probe is expected at all; what it holds is checked for one PNG after the loop.
    bool convertible;
    MediaDimensions size;
  } cases[] = {
      {"png_with_text", with_text, "png", true, MediaDimensions::of(600, 400)},
      {"extension_with_dot_in_capitals", with_text, ".PNG", true, MediaDimensions::of(600, 400)},
      {"png_without_text_keeps_size", without_text, "png", false, MediaDimensions::of(600, 400)},
      {"png_named_jpg_is_not_sniffed", with_text, "jpg", false, {}},
      {"jpeg_with_exif", jpeg, "jpeg", true, MediaDimensions::of(300, 200)},
      {"jpeg_without_exif", jpeg_no_exif, "jpg", false, MediaDimensions::of(30, 20)},
      {"jpeg_of_three_bytes", "\xFF\xD8\xFF", "jpg", false, {}},
      {"webp_with_xmp", webp, "webp", true, MediaDimensions::of(50, 60)},
      {"gif_has_no_reader_here", fixtures::gif_header(5, 5), "gif", false, {}},
      {"audio_has_no_reader_here", fixtures::wav_with(fixtures::api_prompt_json()), "wav", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferProbe found = probe_entry(c.bytes, c.extension);
    EXPECT_EQ(found.probe.has_value(), c.convertible);
    EXPECT_EQ(found.dimensions, c.size);
    EXPECT_FALSE(found.plain_text);
  }
  // The table checks only that a probe exists. Here the keyword "parameters" must have set the
  // chunk's kind, with only the value "Steps: 20" kept as its text.
  BufferProbe png = probe_entry(with_text, "png");
  ASSERT_TRUE(png.probe);
  EXPECT_EQ(png.probe->chunks,
            (std::vector<TextChunk>{{"Steps: 20", ChunkKind::ParametersText, ChunkSource::PngText}}));
}

TEST(BufferProbe, TextEntriesAreDecodedWithReplacementAndCutAt4MiB) {
  // Shift_JIS bytes that are not valid UTF-8: 0x83 is a continuation byte with no lead byte before
  // it. The ASCII label must survive the decoding, since it is searched for below.
  std::string shift_jis = "\x83\x4C\x83\x83\x83\x62\x83\x67\nNegative prompt: \x82\xA0";
  BufferProbe found = probe_entry(shift_jis, "TXT");
  ASSERT_TRUE(found.plain_text);
  EXPECT_NE(found.plain_text->find("Negative prompt: "), std::string::npos);
  // These three bytes are U+FFFD in UTF-8, the replacement character.
  EXPECT_NE(found.plain_text->find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_FALSE(found.probe);

  // 5,242,880 ASCII bytes go in and 4,194,304 must come out. ASCII keeps its length when decoded,
  // so the expected size is exact.
  std::string big(5u << 20, 'x');
  found = probe_entry(big, "json");
  ASSERT_TRUE(found.plain_text);
  EXPECT_EQ(found.plain_text->size(), 4u << 20);
  // The extension log is not among those read as text, so even readable words give no plain text.
  EXPECT_FALSE(probe_entry("words", "log").plain_text);
}

TEST(BufferProbe, Videos) {
  std::string prompt = fixtures::api_prompt_json();
  // The moov box carries both results: the track header gives 768x432 and the ilst metadata gives
  // the prompt.
  std::string mp4 = fixtures::box("ftyp", "isom") +
                    fixtures::moov(fixtures::trak(fixtures::tkhd(0, 768, 432)) + fixtures::ilst({prompt}));
  BufferProbe found = probe_entry(mp4, "mp4");
  ASSERT_TRUE(found.probe);
  EXPECT_EQ(found.probe->chunks,
            (std::vector<TextChunk>{{prompt, ChunkKind::PromptJson, ChunkSource::Mp4Metadata}}));
  EXPECT_EQ(found.dimensions, MediaDimensions::of(768, 432));

  // With no metadata list in moov there is nothing to convert, but the track size must still be
  // reported. The dot and capitals in ".MOV" must not matter here either.
  found = probe_video_buffer(
      fixtures::box("ftyp", "isom") + fixtures::moov(fixtures::trak(fixtures::tkhd(0, 8, 8))), ".MOV",
      fixtures::usable_with_sampler);
  EXPECT_FALSE(found.probe);
  EXPECT_EQ(found.dimensions, MediaDimensions::of(8, 8));

  // Matroska entries are scanned over all their bytes, not only the first 512 KiB.
  std::string far_webm = std::string(700 * 1024, '\0') + fixtures::matroska(320, 180);
  // 700 KiB of zeros is 716,800 bytes, so the header starts beyond the 524,288 bytes of a 512 KiB
  // window.
  found = probe_entry(far_webm, "webm");
  EXPECT_FALSE(found.probe);
  EXPECT_EQ(found.dimensions, MediaDimensions::of(320, 180));
  // The same bytes named avi give no size, because the Matroska scan depends on the extension.
  EXPECT_FALSE(probe_entry(far_webm, "avi").dimensions.is_found());
}

TEST(DimensionsFromBuffer, PrefixesOfEntries) {
  // The size stands before the 100,000-byte text, so a 65,536-byte prefix cuts the text chunk but
  // keeps the size.
  std::string png = PngBuilder().ihdr(2048, 1536).text("workflow", std::string(100000, 'w')).iend().bytes();
  std::string webm = fixtures::matroska(1280, 720) + std::string(400 * 1024, '\0');
  // Here moov comes after 100,000 bytes of mdat. The whole file gives 640x360, but a 65,536-byte
  // prefix ends inside mdat and must give no size.
  std::string mp4_moov_last = fixtures::box("ftyp", "isom") +
                              fixtures::box("mdat", std::string(100000, '\x01')) +
                              fixtures::moov(fixtures::trak(fixtures::tkhd(0, 640, 360)));
  struct Case {
    const char* name;
    std::string bytes;
    std::string extension;
    MediaDimensions size;
  } cases[] = {
      {"png_prefix", png.substr(0, 64 * 1024), "png", MediaDimensions::of(2048, 1536)},
      {"png_named_mp4_by_content", png.substr(0, 64), "mp4", MediaDimensions::of(2048, 1536)},
      {"gif", fixtures::gif_header(9, 8), "gif", MediaDimensions::of(9, 8)},
      {"webm_prefix", webm.substr(0, 300 * 1024), "webm", MediaDimensions::of(1280, 720)},
      {"mp4_whole", mp4_moov_last, "mp4", MediaDimensions::of(640, 360)},
      {"mp4_prefix_before_moov", mp4_moov_last.substr(0, 64 * 1024), "mp4", {}},
      {"jpeg_frame_after_prefix", fixtures::exif_jpeg(10, 10, 5000).substr(0, 1024), "jpg", {}},
      {"unknown", "plain bytes", "txt", {}},
  };
  // One row differs from probe_buffer's rule: PNG bytes named mp4 still give 2048x1536, since this
  // function also goes by content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dimensions_from_buffer(c.bytes, c.extension), c.size);
  }
  EXPECT_EQ(video_size_from_buffer(mp4_moov_last, "M4V"), MediaDimensions::of(640, 360));
  // The video-only function finds no size in a picture, even a whole one under its right
  // extension.
  EXPECT_FALSE(video_size_from_buffer(png, "png").is_found());
}

}  // namespace
}  // namespace lorvane
