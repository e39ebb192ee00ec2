// Every reader over damaged input: truncated, zeroed, with oversized length fields, with random bytes.
// A fixed seed keeps failures reproducible; each input must give an answer built only from its own bytes.
#include <gtest/gtest.h>

#include <random>

#include "metadata/probe.h"
#include "metadata/readers/audio.h"
#include "metadata/readers/buffer.h"
#include "metadata/readers/image_format.h"
#include "metadata/readers/jpeg.h"
#include "metadata/readers/json_scan.h"
#include "metadata/readers/png.h"
#include "metadata/readers/video.h"
#include "metadata/readers/webp.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

using namespace fixtures;

struct Seed {
  const char* name;
  std::string bytes;
  const char* extension;
};

std::vector<Seed> seeds() {
  std::string prompt = api_prompt_json();
  std::string workflow = ui_workflow_json();
  return {
      {"png",
       PngBuilder().ihdr(64, 64).text("prompt", prompt).itxt("workflow", workflow).idat(200).iend().bytes(),
       "png"},
      {"png_comment",
       PngBuilder().ihdr(1, 1).text("Comment", "{\"a\":1}").text("parameters", "Steps: 2").iend().bytes(),
       "png"},
      {"jpeg", JpegBuilder().exif("tiff").xmp("<x/>").frame(0xC2, 99, 77).scan(200).bytes(), "jpg"},
      {"webp_extended",
       WebpBuilder().vp8x(640, 480).chunk("EXIF", "MM").chunk("XMP ", "<x/>").vp8(640, 480).bytes(), "webp"},
      {"webp_lossless", WebpBuilder().vp8l(33, 44).bytes(), "webp"},
      {"gif", gif_header(10, 20), "gif"},
      {"bmp", bmp_header(40, 30, -40), "bmp"},
      {"mp4",
       box("ftyp", "isom") + moov(trak(tkhd(1, 1920, 1080)) + ilst({prompt, workflow})) + box("mdat", "xx"),
       "mp4"},
      {"mp4_raw", large_box("ftyp", "isom") + moov(box("xtra", workflow + " " + prompt)), "mov"},
      {"mp4_to_end", box("ftyp", "isom") + to_end_box("moov", trak(tkhd(0, 8, 8)) + ilst({prompt})), "m4v"},
      {"webm", matroska(1280, 720), "webm"},
      {"mp3",
       id3_tag(txxx("prompt", prompt) + txxx("workflow", workflow, 3, false) +
               id3_frame("TIT2", "\x03title")),
       "mp3"},
      {"wav", wav_with(prompt), "wav"},
      {"ogg", ogg_with(workflow), "ogg"},
      {"flac", flac_with(prompt), "flac"},
      {"text", "Negative prompt: x\nSteps: 20, " + prompt, "txt"},
  };
}

// Damage of one kind per call, chosen by the generator.
std::string mutate(const std::string& original, std::mt19937& rng) {
  std::string bytes = original;
  auto at = [&](std::size_t size) {
    return size == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, size - 1)(rng);
  };
  switch (rng() % 6) {
    case 0:  // truncated
      bytes.resize(at(bytes.size() + 1));
      break;
    case 1:  // a few bytes flipped
      for (int i = 0; i < 4 && !bytes.empty(); ++i) bytes[at(bytes.size())] = static_cast<char>(rng());
      break;
    case 2: {  // an oversized or zero length field
      static const std::uint32_t kLengths[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0, 1, 0x0FFFFFFF};
      std::string field = be32(kLengths[rng() % 6]);
      if (rng() % 2) field = std::string(field.rbegin(), field.rend());
      if (bytes.size() >= 4) bytes.replace(at(bytes.size() - 3), 4, field);
      break;
    }
    case 3:  // a stretch zeroed
      if (!bytes.empty()) {
        std::size_t from = at(bytes.size());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + 1 + rng() % 64)),
                  '\0');
      }
      break;
    case 4:  // a stretch duplicated, so markers and boxes repeat
      if (!bytes.empty()) {
        std::size_t from = at(bytes.size());
        bytes.insert(at(bytes.size()), bytes.substr(from, 1 + rng() % 256));
      }
      break;
    default:  // random bytes after the format's first bytes
      bytes.resize(std::min<std::size_t>(bytes.size(), 12));
      for (std::size_t n = rng() % 2048; n > 0; --n) bytes += static_cast<char>(rng());
      break;
  }
  return bytes;
}

std::size_t held_bytes(const MediaProbe& probe) {
  std::size_t total = probe.exif.value_or("").size() + probe.xmp.value_or("").size();
  for (const TextChunk& chunk : probe.chunks) total += chunk.text.size();
  return total;
}

// Everything a reader holds comes from its input; lossy decoding at most triples invalid bytes.
void expect_bounded(const MediaProbe& probe, std::string_view input) {
  EXPECT_LE(held_bytes(probe), 3 * input.size() + 3);
}

// The work of a reader is the bytes it reads; a walk that one damaged length field could send round in
// circles, or back over what it has read, would read more than the input holds.
void expect_one_pass(const readers::ByteSource& source, std::string_view input) {
  EXPECT_LE(source.bytes_read(), input.size());
}

void run_memory_readers(const std::string& bytes) {
  for (auto reader : {readers::probe_png, readers::probe_jpeg, readers::probe_webp}) {
    readers::ByteSource source = readers::ByteSource::over(bytes);
    expect_bounded(reader(source), bytes);
    expect_one_pass(source, bytes);
  }
  for (auto walk : {readers::jpeg_size_walk, readers::webp_size_walk}) {
    readers::ByteSource source = readers::ByteSource::over(bytes);
    walk(source);
    expect_one_pass(source, bytes);
  }
  image_size_from_header(bytes, sniff_image_format(bytes));
  for (ImageFormat format :
       {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Gif, ImageFormat::Bmp}) {
    image_size_from_header(bytes, format);
  }
  mp4_tkhd_size(bytes);
  matroska_size_scan(bytes);
  expect_bounded(readers::mp4_buffer_probe(bytes, usable_with_sampler), bytes);
  if (std::optional<MediaProbe> id3 = parse_id3_chunks(bytes)) expect_bounded(*id3, bytes);
  readers::extract_balanced_json(bytes);
  for (const char* extension : {"png", "jpg", "webp", "mp4", "mkv", "txt", "gif", "mp3"}) {
    BufferProbe found = probe_buffer(bytes, extension, usable_with_sampler);
    if (found.probe) expect_bounded(*found.probe, bytes);
    dimensions_from_buffer(bytes, extension);
  }
}

TEST(Robustness, MutatedFixturesThroughEveryReader) {
  std::mt19937 rng(20240611);
  test::TempDir dir;
  std::size_t inputs = 0;
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.name);
    for (int round = 0; round < 120; ++round) {
      std::string bytes = mutate(seed.bytes, rng);
      if (round % 3 == 0) bytes = mutate(bytes, rng);
      SCOPED_TRACE(testing::Message() << "round " << round);
      run_memory_readers(bytes);
      // Files on disk go through the same readers; every tenth input also through the probe's dispatch.
      if (round % 10 == 0) {
        std::filesystem::path path = dir.write(std::string("input.") + seed.extension, bytes);
        expect_bounded(probe_media_file(path, usable_with_sampler), bytes);
        read_media_dimensions(path);
        read_video_dimensions(path);
      }
      // A file and memory must agree on what the picture readers find, however damaged the bytes.
      if (round % 20 == 0) {
        read_all_ways(bytes, [](readers::ByteSource& s) { return readers::probe_png(s); });
        read_all_ways(bytes, [](readers::ByteSource& s) { return readers::probe_jpeg(s); });
        read_all_ways(bytes, [](readers::ByteSource& s) { return readers::probe_webp(s); });
      }
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 1000u);
}

TEST(Robustness, EmptyAndHugeClaims) {
  test::TempDir dir;
  for (const Seed& seed : seeds()) {
    SCOPED_TRACE(seed.name);
    MediaProbe expected;
    // An empty text file is still a text, with nothing in it.
    if (seed.extension == std::string("txt"))
      expected.chunks = {{"", ChunkKind::PlainText, ChunkSource::FileText}};
    EXPECT_EQ(probe_media_file(dir.write(std::string("empty.") + seed.extension, ""), usable_with_sampler),
              expected);
    run_memory_readers("");
    // Every 32-bit word of the file replaced by the largest length in turn.
    for (std::size_t at = 0; at + 4 <= std::min<std::size_t>(seed.bytes.size(), 128); at += 4) {
      std::string bytes = seed.bytes;
      bytes.replace(at, 4, "\xFF\xFF\xFF\xFF");
      run_memory_readers(bytes);
    }
  }
}

}  // namespace
}  // namespace lorvane
