// ID3v2 TXXX frames and the whole-tag scan, and the JSON scan of WAV, Ogg and FLAC files.
#include <gtest/gtest.h>

#include "metadata/readers/audio.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

using fixtures::id3_tag;
using fixtures::txxx;

// Fixes the source to Id3Tag, which the chunks of both frame tests must carry, so a table row
// needs to state the kind and the text alone.
TextChunk id3_chunk(ChunkKind kind, std::string text) {
  return {std::move(text), kind, ChunkSource::Id3Tag};
}

// The frames of a tag, as parse_id3_chunks receives them (after the 10-byte header).
std::vector<TextChunk> id3_chunks(std::string_view frames) {
  std::optional<MediaProbe> probe = parse_id3_chunks(frames);
  // A tag without usable text gives no probe at all, not a probe with an empty list. Turning that
  // into an empty vector lets a row expect {}, and the check below confirms that a returned probe
  // has at least one chunk.
  if (!probe) return {};
  EXPECT_FALSE(probe->chunks.empty());
  EXPECT_FALSE(probe->dimensions.is_found() || probe->exif || probe->xmp);
  return probe->chunks;
}

// Comparing whole vectors also fixes the order: the prompt comes before the workflow even when its
// frame comes second. The scan of the whole tag is the fallback when the frames give nothing, as
// when "just words" is ignored and the prompt is then found in a COMM frame.
TEST(Id3Frames, TxxxTable) {
  std::string prompt = fixtures::api_prompt_json();
  std::string prompt2 = fixtures::api_prompt_json("second");
  std::string workflow = fixtures::ui_workflow_json();
  // Forty bytes leave the object unclosed. Its frame description already gives the role, so the
  // value is kept as it stands, apart from the NUL bytes around it.
  std::string cut = workflow.substr(0, 40);
  // A value of 120 bytes makes a payload of 128, whose plain size bytes 00 00 00 80 read as syncsafe 0. The
  // object is cut short, so only the frame walk (not the whole-tag scan) can find it.
  std::string padded = R"({"inputs":{"text":")" + std::string(120 - 19, 'p');
  // The length is given because the text contains NUL bytes: 2 for the byte order mark, 12 for six
  // letters and 2 for the terminator make 16.
  std::string utf16("\xFF\xFEp\0r\0o\0m\0p\0t\0\0\0", 16);
  // For the padded value the payload is 1 encoding byte, 6 letters, 1 NUL and 120 bytes, 128 in
  // all. In the zero fill row ten NUL bytes take the place of a frame header; if the walk went on
  // past them, the second prompt would win.
  struct Case {
    const char* name;
    std::string frames;
    std::vector<TextChunk> chunks;
  } cases[] = {
      {"prompt_in_capitals_followed_by_nuls",
       txxx("PROMPT", prompt + std::string(3, '\0')),
       {id3_chunk(ChunkKind::PromptJson, prompt)}},
      {"cut_workflow_is_kept_whole_without_nuls",
       txxx("workflow", std::string(2, '\0') + cut + '\0'),
       {id3_chunk(ChunkKind::WorkflowJson, cut)}},
      {"second_prompt_wins",
       txxx("prompt", prompt) + txxx("prompt", prompt2),
       {id3_chunk(ChunkKind::PromptJson, prompt2)}},
      {"both_described",
       txxx("workflow", workflow) + txxx("prompt", prompt),
       {id3_chunk(ChunkKind::PromptJson, prompt), id3_chunk(ChunkKind::WorkflowJson, workflow)}},
      {"undescribed_value_by_its_keys",
       fixtures::id3_frame("TXXX", "\x03" + workflow),
       {id3_chunk(ChunkKind::WorkflowJson, workflow)}},
      {"plain_value_frame_ignored_then_whole_tag_scan",
       txxx("prompt", "just words") + fixtures::id3_frame("COMM", std::string("eng\0", 4) + prompt),
       {id3_chunk(ChunkKind::PromptJson, prompt)}},
      {"other_description_ignored",
       txxx("comment", workflow) + txxx("prompt", prompt),
       {id3_chunk(ChunkKind::PromptJson, prompt)}},
      {"utf16_frame_yields_nothing",
       fixtures::id3_frame("TXXX", "\x01" + utf16 + std::string("{\0\"\0", 4)),
       {}},
      {"plain_big_endian_frame_size",
       txxx("prompt", padded, 3, false) + txxx("workflow", workflow),
       {id3_chunk(ChunkKind::PromptJson, padded), id3_chunk(ChunkKind::WorkflowJson, workflow)}},
      {"zero_fill_ends_frames",
       txxx("prompt", prompt) + std::string(10, '\0') + txxx("prompt", prompt2),
       {id3_chunk(ChunkKind::PromptJson, prompt)}},
      {"short_tag_scanned_whole", R"({"inputs":1})", {id3_chunk(ChunkKind::PromptJson, R"({"inputs":1})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(id3_chunks(c.frames), c.chunks);
  }
}

// A PRIV frame has no description to go by, so this text is reached by the scan alone. The scan
// must get past the unmatched brace, pass over the object without a known role, and prefer the
// later of the two prompts.
TEST(Id3Frames, WholeTagScanTakesTheLastObjectOfEachRole) {
  std::string prompt = fixtures::api_prompt_json("a");
  std::string prompt2 = fixtures::api_prompt_json("b");
  std::string frames =
      fixtures::id3_frame("PRIV", "x{\"unbalanced " + prompt + " " + prompt2 + R"( {"other":1})");
  EXPECT_EQ(id3_chunks(frames), std::vector<TextChunk>{id3_chunk(ChunkKind::PromptJson, prompt2)});
}

TEST(Id3Tag, HeaderRules) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  // Four bytes of 0x7F give 28 one bits, 268435455 bytes. A prompt follows directly in the file,
  // so finding no chunk shows that such a size is refused and not shortened to what is there.
  std::string huge("ID3\x04\0\0\x7F\x7F\x7F\x7F", 10);
  std::string zero("ID3\x04\0\0\0\0\0\0", 10);
  // The cut at 60 bytes leaves a header that announces more than the file holds. The row without a
  // tag has a readable prompt after its first bytes, which this reader must leave alone.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t chunks;
  } cases[] = {
      {"tag_with_prompt", id3_tag(txxx("prompt", prompt), 64), 1},
      {"size_about_256_mib", huge + txxx("prompt", prompt), 0},
      {"size_zero", zero + txxx("prompt", prompt), 0},
      {"size_beyond_file", id3_tag(txxx("prompt", prompt)).substr(0, 60), 0},
      {"no_tag", "\xFF\xFB\x90\x64" + prompt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_id3_tag(dir.write("song.mp3", c.bytes)).chunks.size(), c.chunks);
  }
}

// Unlike the ID3 scan, this one does not go on to later objects: a first object that is unbalanced
// or of another sort hides the prompt behind it. The 600 KiB row moves the prompt past the part
// that is read.
TEST(AudioScan, FirstObjectOfTheFirst512KiB) {
  test::TempDir dir;
  std::string prompt = fixtures::api_prompt_json();
  std::string workflow = fixtures::ui_workflow_json();
  struct Case {
    const char* name;
    std::string bytes;
    ChunkSource source;
    std::optional<std::string> found;
  } cases[] = {
      {"wav_prompt", fixtures::wav_with(prompt), ChunkSource::FileText, prompt},
      {"wav_workflow_is_a_prompt_chunk", fixtures::wav_with(workflow), ChunkSource::FileText, workflow},
      {"ogg_prompt", fixtures::ogg_with(prompt), ChunkSource::OggFlacScan, prompt},
      {"flac_workflow", fixtures::flac_with(workflow), ChunkSource::OggFlacScan, workflow},
      {"beyond_512_kib", fixtures::wav_with(prompt, 600 * 1024), ChunkSource::FileText, std::nullopt},
      {"first_object_not_comfyui", fixtures::wav_with(R"({"title":"x"} )" + prompt), ChunkSource::FileText,
       std::nullopt},
      {"first_object_unbalanced", fixtures::wav_with(R"({"inputs": [)" + prompt), ChunkSource::FileText,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProbe probe = scan_audio_json(dir.write("sound", c.bytes), c.source, fixtures::usable_with_sampler);
    if (c.found) {
      // The kind is PromptJson even where the text is a workflow, and the source is the one the
      // caller passed in.
      std::vector<TextChunk> expected = {{*c.found, ChunkKind::PromptJson, c.source}};
      EXPECT_EQ(probe.chunks, expected);
    } else {
      EXPECT_EQ(probe, MediaProbe{});
    }
  }
  // These are the bytes of the first row, so the empty result comes from the check passed as the
  // last argument, which can reject an object the scan has found.
  EXPECT_EQ(scan_audio_json(dir.write("x.wav", fixtures::wav_with(prompt)), ChunkSource::FileText,
                            fixtures::never_usable),
            MediaProbe{});
}

TEST(Syncsafe, OnlyLowSevenBitsCount) {
  // Each byte adds seven bits, so 0x02 in third place counts 2 * 128 and the last byte adds 1. The
  // explicit length keeps the leading NUL bytes.
  EXPECT_EQ(syncsafe_value(std::string("\x00\x00\x02\x01", 4)), 257u);
  // The top bit of each byte is dropped, which leaves 4 * 7 = 28 one bits.
  EXPECT_EQ(syncsafe_value("\xFF\xFF\xFF\xFF"), 0x0FFFFFFFu);
}

}  // namespace
}  // namespace lorvane
