// Archive entries in memory, from bytes and extension to generation metadata and size, with the real
// ComfyUI check; and the plain-text recogniser they use for text entries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json.h"
#include "metadata/buffer_probe.h"
#include "metadata/from_probe.h"
#include "metadata/parsers_fixture_files.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"

namespace lorvane {
namespace {

using fixtures::box;
using fixtures::ilst;
using fixtures::moov;
using fixtures::PngBuilder;
using fixtures::tkhd;
using fixtures::trak;
using metadata::testing::read_fixture;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// These three bytes are U+FFFD in UTF-8, the character that takes the place of bytes that cannot
// be decoded.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Gives the text as a quoted JSON string. A graph embedded this way has its own quotes escaped, so
// a search for a quoted key such as "class_type" no longer matches it.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// A graph whose sampler has only steps: the readers cut it out, but it is no usable ComfyUI metadata.
const std::string kStepsOnlyGraph = R"({"3":{"class_type":"KSampler","inputs":{"steps":9}}})";

// The order of the checks matters: the "Steps:" and "Negative prompt:" markers are tried before
// the ComfyUI keys, so a text with both kinds is read as sdwebui. A ComfyUI key alone is not
// enough, since the graph must also prove usable.
TEST(ParsePlainTextMetadata, MarkersChooseTheParser) {
  const std::string graph = fixtures::api_prompt_json("a red fox");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> tool;
    // Left empty, this means that the prompt is not compared, not that it must be absent; an empty
    // tool, in contrast, means that no metadata may be found.
    std::optional<std::string> positive;
  } cases[] = {
      {"steps_line_wins_over_comfyui_json", "a blue bird\nSteps: 20, Seed: 5\n" + graph, "sdwebui",
       "a blue bird"},
      // Also when the whole text is a usable prompt graph that merely quotes the marker.
      {"steps_inside_comfyui_json", fixtures::api_prompt_json("a red fox, Steps: 20"), "sdwebui",
       std::nullopt},
      {"negative_prompt_marker", "a tree\nNegative prompt: fog", "sdwebui", "a tree"},
      {"markers_are_case_sensitive", "a tree\nsteps: 20\nnegative prompt: fog", std::nullopt, std::nullopt},
      {"api_prompt_by_class_type", graph, "comfyui", "a red fox"},
      {"ui_workflow_by_nodes", read_fixture("comfyui_sdxl_t2i_workflow.json"), "comfyui", std::nullopt},
      // The prompt graph sits in a JSON string, so its keys are escaped and only last_node_id shows.
      {"wrapper_found_by_last_node_id", R"({"last_node_id":4,"prompt":)" + json_string(graph) + "}",
       "comfyui", "a red fox"},
      {"same_wrapper_without_last_node_id", R"({"prompt":)" + json_string(graph) + "}", std::nullopt,
       std::nullopt},
      {"unusable_comfyui_json", kStepsOnlyGraph, std::nullopt, std::nullopt},
      {"empty_workflow", R"({"nodes": []})", std::nullopt, std::nullopt},
      {"novelai_json_is_not_read", read_fixture("novelai_v3_comment.json"), std::nullopt, std::nullopt},
      {"plain_words", "# Shopping\n- milk\n", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AiMetadata> r = parse_plain_text_metadata(c.text);
    // Presence is compared first, and a mismatch ends the test, so past the next line both the
    // result and the expected tool hold a value.
    ASSERT_EQ(r.has_value(), c.tool.has_value());
    if (!r) continue;
    EXPECT_EQ(r->tool_type, *c.tool);
    if (c.positive) {
      EXPECT_EQ(r->positive_prompt, c.positive);
    }
    if (*c.tool == "sdwebui") {
      // The raw text is the whole input, including the JSON that follows the parameters in the
      // first row, and not just the part that was parsed.
      EXPECT_EQ(r->raw_parameters_text, c.text);
    }
  }
}

// Shared by the extension table and the MP4 table. An empty tool requires that there is no
// metadata, an empty positive leaves the prompt unchecked, and the size is compared in each case.
struct Expected {
  std::optional<std::string> tool;
  std::optional<std::string> positive;
  MediaDimensions size;
};

// The size is checked first because an entry may have one without metadata. A failed ASSERT here
// leaves this helper but not its caller, so the remaining rows of a table still run.
void expect_entry(const BufferMetadata& found, const Expected& want) {
  EXPECT_EQ(found.dimensions, want.size);
  ASSERT_EQ(found.metadata.has_value(), want.tool.has_value());
  if (!found.metadata) return;
  EXPECT_EQ(found.metadata->tool_type, *want.tool);
  if (want.positive) {
    EXPECT_EQ(found.metadata->positive_prompt, want.positive);
  }
}

// The extension chooses the reader and the content does not override it: the same PNG bytes give
// nothing as "jpg" or without an extension. Case and a leading dot make no difference.
TEST(ProbeBufferByExtension, ExtensionTable) {
  const std::string parameters = "a cat on a roof\nSteps: 20, Sampler: Euler a, Seed: 7";
  const std::string sd_png = PngBuilder().ihdr(600, 400).text("parameters", parameters).iend().bytes();
  const std::string comfy_png =
      PngBuilder().ihdr(512, 512).text("prompt", fixtures::api_prompt_json("png cat")).iend().bytes();
  // This image has no text chunk, so the row that uses it shows that the size is reported even
  // when there is no metadata.
  const std::string bare_png = PngBuilder().ihdr(600, 400).idat(10).iend().bytes();
  const std::string sd_jpeg = read_fixture("sdwebui_exif_user_comment_utf16.jpg");
  // The graph stands in the middle of XML text, after a "prompt: " label, and has to be cut out of
  // it. The expected 50 by 60 comes from the VP8X chunk.
  const std::string xmp_webp = fixtures::WebpBuilder()
                                   .vp8x(50, 60)
                                   .chunk("XMP ", R"(<x:xmpmeta>prompt: {"1":{"class_type":"CLIPTextEncode",)"
                                                  R"("inputs":{"text":"xmp cat"}}}</x:xmpmeta>)")
                                   .bytes();
  // The size comes from the track header and the prompt from the item list, both inside the movie
  // box; the mov and m4v rows reuse these bytes.
  const std::string mp4 =
      box("ftyp", "isom") + moov(trak(tkhd(0, 768, 432)) + ilst({fixtures::api_prompt_json("mp4 cat")}));
  const std::string webm = fixtures::matroska(320, 180);
  // The same text is used for the four accepted text extensions and for "log", so the empty result
  // of the latter can only come from its extension.
  const std::string sd_text = "a dog\nNegative prompt: rain\nSteps: 12";
  // A default value stands for no size found. The GIF and BMP rows expect it although their
  // headers are built with a width and a height, since those formats yield nothing here.
  const MediaDimensions none;
  struct Case {
    const char* name;
    std::string bytes;
    std::string extension;
    Expected want;
  } cases[] = {
      {"png_parameters", sd_png, "png", {"sdwebui", "a cat on a roof", MediaDimensions::of(600, 400)}},
      {"dot_and_capitals", sd_png, ".PNG", {"sdwebui", "a cat on a roof", MediaDimensions::of(600, 400)}},
      {"png_prompt", comfy_png, "png", {"comfyui", "png cat", MediaDimensions::of(512, 512)}},
      {"png_without_text_keeps_size",
       bare_png,
       "png",
       {std::nullopt, std::nullopt, MediaDimensions::of(600, 400)}},
      {"png_named_jpg", sd_png, "jpg", {std::nullopt, std::nullopt, none}},
      {"jpeg_exif_comment", sd_jpeg, "jpg", {"sdwebui", std::nullopt, MediaDimensions::of(8, 8)}},
      {"jpeg_exif_without_metadata",
       fixtures::exif_jpeg(300, 200, 100),
       "jpeg",
       {std::nullopt, std::nullopt, MediaDimensions::of(300, 200)}},
      {"webp_xmp", xmp_webp, "webp", {"comfyui", "xmp cat", MediaDimensions::of(50, 60)}},
      {"gif", fixtures::gif_header(5, 5), "gif", {std::nullopt, std::nullopt, none}},
      {"bmp", fixtures::bmp_header(40, 7, 9), "bmp", {std::nullopt, std::nullopt, none}},
      {"mp4", mp4, "mp4", {"comfyui", "mp4 cat", MediaDimensions::of(768, 432)}},
      {"mov", mp4, "MOV", {"comfyui", "mp4 cat", MediaDimensions::of(768, 432)}},
      {"m4v", mp4, ".m4v", {"comfyui", "mp4 cat", MediaDimensions::of(768, 432)}},
      {"mkv", webm, "mkv", {std::nullopt, std::nullopt, MediaDimensions::of(320, 180)}},
      {"webm", webm, "webm", {std::nullopt, std::nullopt, MediaDimensions::of(320, 180)}},
      {"txt", sd_text, "txt", {"sdwebui", "a dog", none}},
      {"yml", sd_text, "yml", {"sdwebui", "a dog", none}},
      {"yaml", sd_text, "yaml", {"sdwebui", "a dog", none}},
      {"md", sd_text, "md", {"sdwebui", "a dog", none}},
      {"json_comfyui",
       read_fixture("comfyui_lora_concat_prompt.json"),
       "json",
       {"comfyui", std::nullopt, none}},
      {"json_novelai", read_fixture("novelai_v3_comment.json"), "json", {std::nullopt, std::nullopt, none}},
      {"log_is_not_read", sd_text, "log", {std::nullopt, std::nullopt, none}},
      {"wav", fixtures::wav_with(fixtures::api_prompt_json()), "wav", {std::nullopt, std::nullopt, none}},
      {"no_extension", sd_png, "", {std::nullopt, std::nullopt, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_entry(probe_buffer_by_extension(c.bytes, c.extension), c.want);
  }
}

TEST(ProbeBufferByExtension, TextEntriesAreDecodedWithReplacementAndCutAt4MiBLikeAFile) {
  // Shift_JIS prompt text: read with replacement characters instead of being rejected.
  const std::string shift_jis = "\x83\x4C\x83\x83\x83\x62\x83\x67\nNegative prompt: \x82\xA0";
  // The marker is plain ASCII and survives the decoding, so the text is still recognised although
  // the bytes on both sides of it are not valid UTF-8.
  BufferMetadata found = probe_buffer_by_extension(shift_jis, "txt");
  ASSERT_TRUE(found.metadata);
  EXPECT_EQ(found.metadata->tool_type, "sdwebui");
  ASSERT_TRUE(found.metadata->positive_prompt);
  EXPECT_NE(found.metadata->positive_prompt->find(kReplacement), std::string::npos);
  ASSERT_TRUE(found.metadata->negative_prompt);
  EXPECT_NE(found.metadata->negative_prompt->find(kReplacement), std::string::npos);

  // Markers beyond 4 MiB are not looked at, as in a text file on disk.
  std::string beyond(4 * kMiB - 1, ' ');
  // After 4 MiB less one byte of spaces, the first byte of the two-byte character is the last one
  // inside the limit, and the "Steps:" marker lies wholly beyond it.
  beyond += "\xC3\xA9 a castle\nSteps: 30, Seed: 11";
  found = probe_buffer_by_extension(beyond, "txt");
  EXPECT_FALSE(found.metadata);
  EXPECT_FALSE(found.dimensions.is_found());

  // Markers within the first 4 MiB are found, and the 4 MiB mark falling inside a two-byte character
  // leaves a replacement character instead of rejecting the text.
  std::string within = "a castle\nSteps: 30, Seed: 11\n";
  // Subtracting the current length brings the text to 4194303 bytes however long its first lines
  // are. The next byte, the first half of a two-byte character, is then the last one inside the
  // limit.
  within += std::string(4 * kMiB - 1 - within.size(), ' ');
  within += "\xC3\xA9 and more";
  found = probe_buffer_by_extension(within, "txt");
  ASSERT_TRUE(found.metadata);
  EXPECT_EQ(found.metadata->tool_type, "sdwebui");
  // Checking the numbers shows that the parameter line was parsed and not merely recognised by its
  // marker.
  EXPECT_EQ(found.metadata->steps, 30u);
  EXPECT_EQ(found.metadata->seed, 11);
}

// The size is that of the payload; the box header comes on top. The filler byte is neither a brace
// nor a letter, so it cannot pass for JSON or a box name in a search.
std::string mdat(std::size_t size) {
  return box("mdat", std::string(size, '\x11'));
}

TEST(ProbeMp4Moov, MovieBoxAndTailSearch) {
  // The two prompts differ so that a row can tell whether its text came from the movie box or from
  // the tail.
  const std::string front = fixtures::api_prompt_json("front cat");
  const std::string back = fixtures::api_prompt_json("back cat");
  // Five MiB of payload lifts a file over the 4 MiB below which the tail is not searched, and puts
  // a wide gap between the movie box and the boxes after it.
  const std::string big_mdat = mdat(5 * kMiB);
  // The track sits in a "free" box, outside the movie box, so its size can be found by searching
  // the tail but not by reading the movie box.
  const std::string tail_track = box("free", trak(tkhd(0, 640, 360)));
  const MediaDimensions none;
  // What decides on the tail search is a missing size, not missing text. It also runs when there
  // is no movie box at all: a box of size zero reaches to the end of the file, so the boxes behind
  // it cannot be reached by stepping from box to box. The last row has 7 bytes, one less than a
  // box header.
  struct Case {
    const char* name;
    std::string bytes;
    Expected want;
  } cases[] = {
      {"moov_after_mdat",
       box("ftyp", "isom") + mdat(100000) + moov(trak(tkhd(0, 1280, 720)) + ilst({front})),
       {"comfyui", "front cat", MediaDimensions::of(1280, 720)}},
      // No size in the movie box: the tail gives it, and its texts do not replace the movie box's.
      {"size_from_tail_texts_from_moov",
       moov(ilst({front})) + big_mdat + tail_track + box("free", ilst({back})),
       {"comfyui", "front cat", MediaDimensions::of(640, 360)}},
      {"size_and_texts_from_tail",
       box("moov", "") + big_mdat + tail_track + box("free", ilst({back})),
       {"comfyui", "back cat", MediaDimensions::of(640, 360)}},
      // A size in the movie box: the tail is not searched at all.
      {"tail_unsearched_when_moov_has_size",
       moov(trak(tkhd(0, 800, 600))) + big_mdat + box("free", ilst({back})),
       {std::nullopt, std::nullopt, MediaDimensions::of(800, 600)}},
      // Up to 4 MiB nothing beyond the movie box is searched.
      {"small_without_tail_search",
       box("moov", "") + tail_track + box("free", ilst({back})),
       {std::nullopt, std::nullopt, none}},
      {"tail_after_box_of_size_zero",
       box("ftyp", "isom") + fixtures::to_end_box("mdat", big_mdat) +
           box("free", trak(tkhd(0, 320, 240)) + ilst({back})),
       {"comfyui", "back cat", MediaDimensions::of(320, 240)}},
      // Without ilst, the raw scan keeps only what the ComfyUI parser finds usable.
      {"raw_scan_usable",
       moov(trak(tkhd(0, 64, 64)) + box("xtra", fixtures::api_prompt_json("raw cat"))),
       {"comfyui", "raw cat", MediaDimensions::of(64, 64)}},
      {"raw_scan_unusable",
       moov(trak(tkhd(0, 64, 64)) + box("xtra", kStepsOnlyGraph)),
       {std::nullopt, std::nullopt, MediaDimensions::of(64, 64)}},
      {"shorter_than_a_header", std::string("\0\0\0\x08moo", 7), {std::nullopt, std::nullopt, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_entry(probe_mp4_moov(c.bytes), c.want);
  }
}

TEST(ProbeMp4Moov, WorkflowItemBecomesTheRawWorkflow) {
  std::string workflow = read_fixture("comfyui_sdxl_t2i_workflow.json");
  workflow.erase(workflow.find_last_of('}') + 1);  // the balanced object, without the final line break
  // The item ends with two line breaks, a NUL and more text, 2 + 1 + 8 = 11 bytes; the length is
  // given because the literal would otherwise stop at the NUL. None of this may reach the stored
  // workflow.
  BufferMetadata found =
      probe_mp4_moov(moov(trak(tkhd(0, 1024, 1024)) + ilst({workflow + std::string("\n\n\0trailing", 11)})));
  ASSERT_TRUE(found.metadata);
  EXPECT_EQ(found.metadata->tool_type, "comfyui");
  // The workflow must come back byte for byte as it was embedded, not parsed and written out
  // again.
  EXPECT_EQ(found.metadata->raw_workflow_json, workflow);
  EXPECT_EQ(found.dimensions, MediaDimensions::of(1024, 1024));
}

// Comparing with probe_mp4_moov ties the extensions to one reader, whatever it returns; the prompt
// check after that makes sure the shared result is not simply empty.
TEST(ParseVideoBuffer, ByExtension) {
  const std::string mp4 = moov(trak(tkhd(0, 768, 432)) + ilst({fixtures::api_prompt_json("clip cat")}));
  EXPECT_EQ(parse_video_buffer(mp4, ".MOV"), probe_mp4_moov(mp4));
  EXPECT_EQ(parse_video_buffer(mp4, "m4v"), probe_mp4_moov(mp4));
  EXPECT_EQ(parse_video_buffer(mp4, "mp4").metadata->positive_prompt, "clip cat");
  // The bytes are a readable MP4, so the empty results show that an extension outside the accepted
  // ones stops the reading before the content counts.
  EXPECT_EQ(parse_video_buffer(mp4, "avi"), BufferMetadata{});
  EXPECT_EQ(parse_video_buffer(mp4, "png"), BufferMetadata{});

  // Matroska entries are scanned over all their bytes, past the file probe's 512 KiB.
  const std::string far_webm = std::string(700 * 1024, '\0') + fixtures::matroska(320, 180);
  // The 700 KiB of zeros put the Matroska data out of reach of a scan limited to 512 KiB. The
  // result has a size and no metadata, and the capitals check that case is ignored here too.
  EXPECT_EQ(parse_video_buffer(far_webm, "WEBM"),
            (BufferMetadata{std::nullopt, MediaDimensions::of(320, 180)}));
  EXPECT_EQ(parse_video_buffer(far_webm, "mkv"),
            (BufferMetadata{std::nullopt, MediaDimensions::of(320, 180)}));
}

}  // namespace
}  // namespace lorvane
