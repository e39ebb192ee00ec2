// The media probe's dispatch by extension and content, the size-only question, media types and text files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "metadata/probe.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

using fixtures::JpegBuilder;
using fixtures::PngBuilder;
using fixtures::WebpBuilder;

MediaProbe probe(const std::filesystem::path& path) {
  return probe_media_file(path, fixtures::usable_with_sampler);
}

TEST(ProbeMediaFile, PicturesAreReadByContentFirst) {
  test::TempDir dir;
  std::string png = PngBuilder().ihdr(832, 1216).text("parameters", "a cat, Steps: 20").iend().bytes();
  std::string jpeg = JpegBuilder().exif("tiff").xmp("<x/>").frame(0xC0, 640, 480).scan(32).bytes();
  std::string webp = WebpBuilder().vp8x(300, 200).chunk("EXIF", std::string("II*\0", 4)).bytes();
  std::string gif = fixtures::gif_header(48, 32);

  MediaProbe png_probe;
  png_probe.chunks = {{"a cat, Steps: 20", ChunkKind::ParametersText, ChunkSource::PngText}};
  png_probe.dimensions = MediaDimensions::of(832, 1216);
  MediaProbe jpeg_probe;
  jpeg_probe.exif = std::string("Exif\0\0MM\0*tiff", 14);
  jpeg_probe.xmp = "<x/>";
  jpeg_probe.dimensions = MediaDimensions::of(640, 480);
  MediaProbe webp_probe;
  webp_probe.exif = std::string("II*\0", 4);
  webp_probe.dimensions = MediaDimensions::of(300, 200);
  MediaProbe size_only;
  size_only.dimensions = MediaDimensions::of(48, 32);

  struct Case {
    const char* name;
    const std::string& bytes;
    MediaProbe expected;
  } cases[] = {
      {"x.png", png, png_probe},
      {"x.PNG", png, png_probe},
      {"a.jpg", jpeg, jpeg_probe},
      {"jpeg-saved-as.png", jpeg, jpeg_probe},
      {"png-saved-as.jpeg", png, png_probe},
      {"webp-saved-as.gif", webp, webp_probe},
      {"b.webp", webp, webp_probe},
      {"g.gif", gif, size_only},
      {"gif-saved-as.png", gif, {}},
      {"gif-saved-as.avif", gif, size_only},
      {"real.avif", fixtures::box("ftyp", "avifmif1") + std::string(64, '\0'), {}},
      {".png", png, {}},
      {"no-extension", png, {}},
      {"png.txt.bin", png, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe(dir.write(c.name, c.bytes)), c.expected);
  }
}

TEST(ProbeMediaFile, ShortPicturesGoToTheReaderOfTheirExtension) {
  test::TempDir dir;
  std::string tiny_gif = fixtures::gif_header(7, 5).substr(0, 10);
  EXPECT_EQ(probe(dir.write("tiny.gif", tiny_gif)).dimensions, MediaDimensions::of(7, 5));
  EXPECT_EQ(probe(dir.write("tiny.png", PngBuilder().bytes() + "abc")), MediaProbe{});
  EXPECT_EQ(probe(dir.write("tiny.jpg", "\xFF\xD8\xFF")), MediaProbe{});
  EXPECT_EQ(probe(dir.write("empty.webp", "")), MediaProbe{});
  EXPECT_EQ(probe(dir.path() / "missing.png"), MediaProbe{});
}

TEST(ProbeMediaFile, OtherKindsByExtension) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  std::string mp4 = fixtures::box("ftyp", "isom") +
                    fixtures::moov(fixtures::trak(fixtures::tkhd(0, 512, 512)) + fixtures::ilst({prompt}));
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t chunks;
    MediaDimensions size;
    ChunkSource source;
  } cases[] = {
      {"clip.mp4", mp4, 1, MediaDimensions::of(512, 512), ChunkSource::Mp4Metadata},
      {"clip.m4v", mp4, 1, MediaDimensions::of(512, 512), ChunkSource::Mp4Metadata},
      {"clip.mov", mp4, 1, MediaDimensions::of(512, 512), ChunkSource::Mp4Metadata},
      {"clip.webm", fixtures::matroska(1280, 720), 0, MediaDimensions::of(1280, 720), ChunkSource::FileText},
      {"song.mp3", fixtures::id3_tag(fixtures::txxx("prompt", prompt)), 1, {}, ChunkSource::Id3Tag},
      {"take.wav", fixtures::wav_with(prompt), 1, {}, ChunkSource::FileText},
      {"take.flac", fixtures::flac_with(prompt), 1, {}, ChunkSource::OggFlacScan},
      {"take.ogg", fixtures::ogg_with(prompt), 1, {}, ChunkSource::OggFlacScan},
      {"voice.opus", fixtures::ogg_with(prompt), 0, {}, ChunkSource::FileText},
      {"voice.m4a", mp4, 0, {}, ChunkSource::FileText},
      {"voice.aac", prompt, 0, {}, ChunkSource::FileText},
      {"clip.avi", mp4, 0, {}, ChunkSource::FileText},
      {"notes.md", "# notes", 1, {}, ChunkSource::FileText},
      {"server.log", prompt, 0, {}, ChunkSource::FileText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProbe found = probe(dir.write(c.name, c.bytes));
    EXPECT_EQ(found.chunks.size(), c.chunks);
    EXPECT_EQ(found.dimensions, c.size);
    if (!found.chunks.empty()) {
      EXPECT_EQ(found.chunks[0].source, c.source);
    }
  }
}

TEST(ProbeMediaFile, ThingsThatAreNotRegularFilesGiveNothing) {
  test::TempDir dir;
  std::filesystem::path fifo = dir.path() / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(probe(fifo), MediaProbe{});
  EXPECT_FALSE(read_media_dimensions(fifo).is_found());
  EXPECT_FALSE(read_text_file_chunk(dir.path() / "pipe.png"));
  std::filesystem::create_directory(dir.path() / "folder.jpg");
  EXPECT_EQ(probe(dir.path() / "folder.jpg"), MediaProbe{});
  EXPECT_FALSE(probe_png_file(dir.path() / "folder.jpg"));
}

// Without a ComfyUI check the byte scans keep nothing they would have to vouch for; the ilst items and
// the other readers do not need one.
TEST(ProbeMediaFile, MissingComfyUiCheckAcceptsNothing) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  std::string track = fixtures::trak(fixtures::tkhd(0, 64, 48));
  std::string raw_mp4 = fixtures::moov(track + fixtures::box("xtra", prompt));
  std::string ilst_mp4 = fixtures::moov(track + fixtures::ilst({prompt}));
  std::filesystem::path wav = dir.write("a.wav", fixtures::wav_with(prompt));
  ASSERT_FALSE(probe(wav).chunks.empty());
  EXPECT_TRUE(probe_media_file(wav, nullptr).chunks.empty());
  EXPECT_TRUE(probe_media_file(dir.write("a.flac", fixtures::flac_with(prompt)), nullptr).chunks.empty());

  MediaProbe raw = probe_media_file(dir.write("raw.mp4", raw_mp4), nullptr);
  EXPECT_TRUE(raw.chunks.empty());
  EXPECT_EQ(raw.dimensions, MediaDimensions::of(64, 48));
  EXPECT_EQ(probe_media_file(dir.write("ilst.mp4", ilst_mp4), nullptr).chunks,
            (std::vector<TextChunk>{{prompt, ChunkKind::PromptJson, ChunkSource::Mp4Metadata}}));
}

TEST(ReadTextFileChunk, Utf8UpToFourMiB) {
  test::TempDir dir;
  const std::size_t limit = 4u << 20;
  std::string ascii(5u << 20, 'a');
  std::optional<MediaProbe> whole = read_text_file_chunk(dir.write("big.txt", ascii));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->chunks.size(), 1u);
  EXPECT_EQ(whole->chunks[0].text.size(), limit);
  EXPECT_EQ(whole->chunks[0].kind, ChunkKind::PlainText);
  EXPECT_EQ(whole->chunks[0].source, ChunkSource::FileText);

  // A three-byte character across the 4 MiB mark makes the bytes read invalid.
  std::string split = std::string(limit - 1, 'a') + "\xE3\x81\x82" + std::string(100, 'b');
  EXPECT_FALSE(read_text_file_chunk(dir.write("split.txt", split)));
  EXPECT_FALSE(read_text_file_chunk(dir.write("latin1.txt", "caf\xE9")));
  EXPECT_FALSE(read_text_file_chunk(dir.path() / "missing.txt"));
  std::optional<MediaProbe> japanese = read_text_file_chunk(dir.write("ja.txt", "\xE7\x8C\xAB"));
  ASSERT_TRUE(japanese);
  EXPECT_EQ(japanese->chunks[0].text, "\xE7\x8C\xAB");
  EXPECT_EQ(probe(dir.write("latin1.json", "caf\xE9")), MediaProbe{});
}

TEST(ReadMediaDimensions, HeadersThenWalksThenVideo) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    MediaDimensions size;
  } cases[] = {
      {"a.png", PngBuilder().ihdr(4096, 2160).text("prompt", std::string(100000, 'p')).bytes(),
       MediaDimensions::of(4096, 2160)},
      {"png-named.mp4", PngBuilder().ihdr(10, 20).bytes(), MediaDimensions::of(10, 20)},
      {"exif.jpg", fixtures::exif_jpeg(1920, 1080, 40000), MediaDimensions::of(1920, 1080)},
      {"no-frame.jpg", JpegBuilder().exif("e").scan(8).bytes(), {}},
      {"lossless.webp", WebpBuilder().chunk("ICCP", std::string(500, 'c')).vp8l(77, 66).bytes(),
       MediaDimensions::of(77, 66)},
      {"b.bmp", fixtures::bmp_header(40, 800, -600), MediaDimensions::of(800, 600)},
      {"g.gif", fixtures::gif_header(2, 3), MediaDimensions::of(2, 3)},
      {"v.WEBM", fixtures::matroska(640, 360), MediaDimensions::of(640, 360)},
      {"v.mov", fixtures::box("ftyp", "qt  ") + fixtures::moov(fixtures::trak(fixtures::tkhd(1, 1080, 1920))),
       MediaDimensions::of(1080, 1920)},
      {"v.avi", fixtures::matroska(640, 360), {}},
      {"t.txt", "hello", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_media_dimensions(dir.write(c.name, c.bytes)), c.size);
  }
  EXPECT_FALSE(read_media_dimensions(dir.path() / "missing.png").is_found());
}

TEST(MediaTypeFromExtension, Table) {
  struct Case {
    const char* path;
    MediaType type;
  } cases[] = {
      {"/p/a.png", MediaType::Image},       {"/p/a.JPEG", MediaType::Image}, {"/p/a.avif", MediaType::Image},
      {"/p/a.wmv", MediaType::Video},       {"/p/a.flv", MediaType::Video},  {"/p/a.m4v", MediaType::Other},
      {"/p/a.opus", MediaType::Audio},      {"/p/a.m4a", MediaType::Audio},  {"/p/a.aac", MediaType::Audio},
      {"/p/a.csv", MediaType::Text},        {"/p/a.log", MediaType::Text},   {"/p/a.yml", MediaType::Text},
      {"/p/a.zip", MediaType::Archive},     {"/p/a.rar", MediaType::Other},  {"/p/.png", MediaType::Other},
      {"/p/png", MediaType::Other},         {"/p/a.", MediaType::Other},     {"/p/..", MediaType::Other},
      {"/p/a.tar.zip", MediaType::Archive}, {"", MediaType::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_type_from_extension(c.path), c.type);
  }
}

TEST(MediaTypeWords, RoundTrip) {
  for (MediaType type : {MediaType::Image, MediaType::Video, MediaType::Audio, MediaType::Text,
                         MediaType::Archive, MediaType::Other}) {
    EXPECT_EQ(media_type_from_word(media_type_name(type)), type);
  }
  EXPECT_EQ(media_type_name(MediaType::Archive), "archive");
  EXPECT_FALSE(media_type_from_word("Image"));
  EXPECT_FALSE(media_type_from_word("zip"));
}

}  // namespace
}  // namespace lorvane
