// MP4/QuickTime box walks (movie box, track headers, ilst items, raw scan, tail search) and the Matroska
// size scan, over files and buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "metadata/readers/video.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

using fixtures::box;
using fixtures::ilst;
using fixtures::moov;
using fixtures::tkhd;
using fixtures::trak;

const std::uint64_t kMiB = 1u << 20;

std::string ftyp() {
  return box("ftyp", std::string("isom\0\0\x02\0isomiso2mp41", 20));
}
std::string mdat(std::size_t size) {
  return box("mdat", std::string(size, '\x11'));
}
std::string video_track(std::uint32_t w, std::uint32_t h, std::uint8_t version = 0) {
  return trak(tkhd(version, w, h));
}

TextChunk mp4_chunk(ChunkKind kind, std::string text) {
  return {std::move(text), kind, ChunkSource::Mp4Metadata};
}

MediaProbe probe_file(const test::TempDir& dir, std::string_view bytes,
                      ComfyUiCheck check = fixtures::usable_with_sampler) {
  return probe_mp4_file(dir.write("clip.mp4", bytes), check);
}

TEST(Mp4Reader, FastStartFileYieldsTrackSizeAndIlstJson) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  // A JSON object in mdat would be found by a raw scan; mdat is never read.
  std::string bytes = ftyp() + moov(video_track(1280, 720) + ilst({prompt})) + mdat(1000) +
                      box("free", fixtures::ui_workflow_json());
  MediaProbe probe = probe_file(dir, bytes);
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(1280, 720));
  EXPECT_EQ(probe.chunks, std::vector<TextChunk>{mp4_chunk(ChunkKind::PromptJson, prompt)});
  EXPECT_FALSE(probe.exif || probe.xmp);
}

TEST(Mp4Reader, BoxHeaderForms) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  std::string body = video_track(640, 480) + ilst({prompt});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"64_bit_sizes_before_moov",
       fixtures::large_box("ftyp", "isom") + fixtures::large_box("mdat", "xx") + moov(body)},
      {"64_bit_moov", ftyp() + fixtures::large_box("moov", box("mvhd", std::string(100, '\0')) + body)},
      {"moov_running_to_the_end",
       ftyp() + fixtures::to_end_box("moov", box("mvhd", std::string(100, '\0')) + body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProbe probe = probe_file(dir, c.bytes);
    EXPECT_EQ(probe.dimensions, MediaDimensions::of(640, 480));
    EXPECT_EQ(probe.chunks, std::vector<TextChunk>{mp4_chunk(ChunkKind::PromptJson, prompt)});
  }
}

TEST(Mp4Reader, MoovAfterLargeMdatIsReachedBySeeking) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  std::string tail = moov(video_track(1920, 1080) + ilst({prompt}));
  const std::uint64_t media = 100 * kMiB;
  std::string mdat_header = fixtures::be32(1) + "mdat";
  fixtures::put_be64(mdat_header, media + 16);
  std::filesystem::path path = dir.write_sparse("long.mp4", ftyp() + mdat_header, media, tail);
  MediaProbe probe = probe_mp4_file(path, fixtures::usable_with_sampler);
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(1920, 1080));
  EXPECT_EQ(probe.chunks.size(), 1u);

  // A size-0 mdat before the movie box ends the walk; the last 4 MiB are searched instead.
  std::string to_end = fixtures::be32(0) + "mdat";
  path = dir.write_sparse("to_end.mp4", ftyp() + to_end, media, tail);
  probe = probe_mp4_file(path, fixtures::usable_with_sampler);
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(1920, 1080));
  EXPECT_EQ(probe.chunks, std::vector<TextChunk>{mp4_chunk(ChunkKind::PromptJson, prompt)});
}

// Media boxes smaller than the walk's buffer, as fragmented and interleaved files have them, are stepped
// over without being read: the walk to a movie box at the end fetches the first buffer, one header per
// box and the movie box.
TEST(Mp4Reader, WalkDoesNotReadTheMediaBoxes) {
  std::string prompt = fixtures::api_prompt_json();
  const std::string movie = moov(video_track(1920, 1080) + ilst({prompt}));
  const std::size_t boxes = 300;
  std::string bytes = ftyp();
  for (std::size_t i = 0; i < boxes; ++i) bytes += mdat(6000);
  bytes += movie;

  auto [probe, fetched, reads] = fixtures::read_counting_fetches(
      bytes, readers::ByteSource::kWalkBuffer,
      [](readers::ByteSource& s) { return readers::probe_mp4(s, fixtures::usable_with_sampler); });
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(1920, 1080));
  EXPECT_EQ(probe.chunks, std::vector<TextChunk>{mp4_chunk(ChunkKind::PromptJson, prompt)});
  EXPECT_LE(fetched, readers::ByteSource::kWalkBuffer + movie.size() + 8 * boxes + 4096)
      << "of a file of " << bytes.size() << " bytes";
}

TEST(Mp4Reader, DamagedWalks) {
  test::TempDir dir;
  std::string good_moov = moov(video_track(320, 240) + ilst({fixtures::api_prompt_json()}));
  std::string overflow = fixtures::be32(1) + "free";
  fixtures::put_be64(overflow, ~std::uint64_t{0} - 4);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      // Below 4 MiB there is no tail search.
      {"box_of_size_four", ftyp() + fixtures::be32(4) + "free" + good_moov + std::string(3 * kMiB, '\0')},
      {"position_overflow", ftyp() + overflow + good_moov},
      {"moov_larger_than_file", ftyp() + fixtures::be32(1u << 20) + "moov" + good_moov.substr(8)},
      {"large_size_cut_short", ftyp() + fixtures::be32(1) + "mdat"},
      {"seven_bytes", std::string("\0\0\0\x07", 4) + "ftp"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_file(dir, c.bytes), MediaProbe{});
  }
}

TEST(Mp4TrackHeader, FirstPlausibleTrackWins) {
  struct Case {
    const char* name;
    std::string bytes;
    MediaDimensions size;
  } cases[] = {
      {"audio_then_video", moov(video_track(0, 0) + video_track(1920, 1080)),
       MediaDimensions::of(1920, 1080)},
      {"oversized_track_skipped", moov(video_track(10000, 10000) + video_track(8192, 1)),
       MediaDimensions::of(8192, 1)},
      {"version_1", moov(video_track(720, 1280, 1)), MediaDimensions::of(720, 1280)},
      {"version_1_read_as_0_would_be_wrong", moov(video_track(0, 0, 1)), {}},
      {"header_too_close_to_end", tkhd(0, 100, 100), {}},
      {"no_track", moov(""), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mp4_tkhd_size(c.bytes), c.size);
  }
}

TEST(Mp4TrackHeader, Version1HeaderCutShortIsNotRead) {
  // Long enough for a version 0 header, four bytes short of a version 1 height. The bytes sit in an
  // allocation of exactly their size so that a read past them is caught.
  std::string cut = tkhd(1, 100, 100);
  cut.resize(cut.size() - 4);
  std::unique_ptr<char[]> exact = std::make_unique<char[]>(cut.size());
  std::copy(cut.begin(), cut.end(), exact.get());
  EXPECT_EQ(mp4_tkhd_size(std::string_view(exact.get(), cut.size())), MediaDimensions{});
}

TEST(Mp4Ilst, ItemsAndRawScan) {
  std::string prompt = fixtures::api_prompt_json("first");
  std::string prompt2 = fixtures::api_prompt_json("second");
  std::string workflow = fixtures::ui_workflow_json();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<TextChunk> chunks;
  } cases[] = {
      {"workflow_with_trailing_bytes",
       moov(ilst({workflow + std::string("\0\0trailing}", 11)})),
       {mp4_chunk(ChunkKind::WorkflowJson, workflow)}},
      {"second_prompt_wins", moov(ilst({prompt, prompt2})), {mp4_chunk(ChunkKind::PromptJson, prompt2)}},
      {"prompt_listed_before_workflow",
       moov(ilst({workflow, "text " + prompt})),
       {mp4_chunk(ChunkKind::PromptJson, prompt), mp4_chunk(ChunkKind::WorkflowJson, workflow)}},
      {"raw_scan_finds_workflow_in_another_box",
       moov(box("xtra", "junk " + workflow + " more")),
       {mp4_chunk(ChunkKind::WorkflowJson, workflow)}},
      {"raw_scan_finds_prompt", moov(box("xtra", prompt)), {mp4_chunk(ChunkKind::PromptJson, prompt)}},
      {"raw_scan_skips_unusable_objects",
       moov(box("xtra", R"({"class_type":"Note"} )" + prompt)),
       {mp4_chunk(ChunkKind::PromptJson, prompt)}},
      {"item_json_without_markers_falls_to_raw_scan",
       moov(ilst({R"({"title":"clip"})"}) + box("xtra", prompt)),
       {mp4_chunk(ChunkKind::PromptJson, prompt)}},
      {"no_json", moov(ilst({"plain comment"})), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<TextChunk>> chunks = mp4_ilst_chunks(c.bytes, fixtures::usable_with_sampler);
    EXPECT_EQ(chunks.value_or(std::vector<TextChunk>{}), c.chunks);
    EXPECT_EQ(chunks.has_value(), !c.chunks.empty());
  }
  EXPECT_FALSE(mp4_ilst_chunks(moov(box("xtra", prompt)), fixtures::never_usable));
}

TEST(Mp4Reader, SizeReaderSearchesTheTailWhenTheMovieBoxHasNoSize) {
  test::TempDir dir;
  std::string head = ftyp() + moov(video_track(0, 0) + ilst({fixtures::api_prompt_json()}));
  std::string tail = box("free", tkhd(0, 854, 480) + std::string(16, '\0'));
  std::filesystem::path path =
      dir.write_sparse("audio_first.mp4", head + fixtures::be32(0) + "mdat", 10 * kMiB, tail);
  EXPECT_EQ(read_video_dimensions(path), MediaDimensions::of(854, 480));
  MediaProbe probe = probe_mp4_file(path, fixtures::usable_with_sampler);
  EXPECT_FALSE(probe.dimensions.is_found());
  EXPECT_EQ(probe.chunks.size(), 1u);
}

TEST(Mp4Reader, BufferWalkSearchesTheTailWhenNoSizeWasFound) {
  std::string prompt = fixtures::api_prompt_json();
  std::string tail_moov = moov(video_track(1024, 576) + ilst({fixtures::api_prompt_json("tail")}));
  std::string head_moov = moov(video_track(0, 0) + ilst({prompt}));
  std::string bytes = ftyp() + head_moov + mdat(5 * kMiB) + tail_moov;
  MediaProbe probe = readers::mp4_buffer_probe(bytes, fixtures::usable_with_sampler);
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(1024, 576));
  // Chunks come from the tail only when the movie box had none.
  EXPECT_EQ(probe.chunks, std::vector<TextChunk>{mp4_chunk(ChunkKind::PromptJson, prompt)});

  std::string short_prefix = (ftyp() + mdat(64 * 1024) + tail_moov).substr(0, 64 * 1024);
  EXPECT_EQ(readers::mp4_buffer_probe(short_prefix, fixtures::usable_with_sampler), MediaProbe{});
}

TEST(MatroskaScan, PixelElements) {
  struct Case {
    const char* name;
    std::string bytes;
    MediaDimensions size;
  } cases[] = {
      {"two_byte_sizes", fixtures::matroska(1920, 1080), MediaDimensions::of(1920, 1080)},
      {"one_byte_sizes", fixtures::matroska(200, 100, 0x81), MediaDimensions::of(200, 100)},
      {"sizes_without_marker_bit", fixtures::matroska(640, 360, 0x02), MediaDimensions::of(640, 360)},
      {"three_byte_size_ignored", fixtures::matroska(640, 360, 0x83), {}},
      {"zero_width", fixtures::matroska(0, 360), {}},
      {"too_large", fixtures::matroska(8193, 360), {}},
      {"first_candidates_decide", fixtures::matroska(0, 1) + fixtures::matroska(640, 360), {}},
      {"four_bytes", "\xB0\x81\x10\xBA", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matroska_size_scan(c.bytes), c.size);
  }
}

TEST(MatroskaScan, FileReadsOnlyTheFirst512KiB) {
  test::TempDir dir;
  std::string near = std::string(1000, '\0') + fixtures::matroska(720, 480);
  EXPECT_EQ(probe_mkv_size(dir.write("near.webm", near)), MediaDimensions::of(720, 480));
  std::string far = std::string(600 * 1024, '\0') + fixtures::matroska(720, 480);
  EXPECT_FALSE(probe_mkv_size(dir.write("far.webm", far)).is_found());
  EXPECT_EQ(read_video_dimensions(dir.write("near.MKV", near)), MediaDimensions::of(720, 480));
  EXPECT_FALSE(read_video_dimensions(dir.write("near.avi", near)).is_found());
}

}  // namespace
}  // namespace lorvane
