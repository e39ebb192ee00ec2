// PNG reader: which text chunks count, their order, the budget, and walks that end early.
#include <gtest/gtest.h>

#include "metadata/readers/png.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"

namespace lorvane {
namespace {

using fixtures::PngBuilder;

// Builds PNG files in memory, probes them and compares the text chunks and dimensions found. The
// first table fixes which chunks count, in what order they are reported and what ends the walk.
// The next tests put texts around runs of IDAT chunks, which the reader steps over by jumping, so
// a wrong jump would show as a lost text. Later tests cover compressed text, truncation, the text
// budget, the number of bytes and reads a probe may cost, and reading the size from the header
// bytes alone.
MediaProbe probe_png_bytes(std::string_view bytes) {
  return fixtures::read_all_ways(bytes, [](readers::ByteSource& s) { return readers::probe_png(s); });
}

// Expected chunks carry the same source whether they were stored as tEXt or iTXt, so it is filled
// in here.
TextChunk png_chunk(ChunkKind kind, std::string text) {
  return {std::move(text), kind, ChunkSource::PngText};
}

struct PngCase {
  const char* name;
  std::string bytes;
  std::vector<TextChunk> chunks;
  // A default value, written {} in the table, means that no size was found.
  MediaDimensions size;
};

// Prompt comes before parameters and parameters before comment, whatever the order in the file,
// and a later text with the same keyword replaces the earlier one. A walk that ends early is no
// failure: what was read up to that point is still expected.
std::vector<PngCase> png_cases() {
  const std::string prompt = fixtures::api_prompt_json();
  const MediaDimensions size = MediaDimensions::of(832, 1216);
  // Strings with zero bytes inside are given an explicit length, or they would end at the first
  // zero: "prompt\0\0\0en" is 6 + 3 + 2 = 11 bytes. Its zeros are the keyword end, the compression
  // flag and the method; the language "en" then has no end, so the text is empty but the chunk
  // still counts. The short IHDR has 4 bytes where width and height need 8, so the size is lost
  // and the text is not. The wrong signature differs in its last byte alone, and the valid 5 by 5
  // header behind it must not be reported.
  return {
      {"comfyui_prompt_and_workflow",
       PngBuilder()
           .ihdr(832, 1216)
           .text("prompt", prompt)
           .text("workflow", "{\"nodes\":[]}")
           .idat(100)
           .iend()
           .bytes(),
       {png_chunk(ChunkKind::PromptJson, prompt), png_chunk(ChunkKind::WorkflowJson, "{\"nodes\":[]}")},
       size},
      {"second_prompt_wins",
       PngBuilder().ihdr(832, 1216).text("prompt", "first").text("prompt", "second").iend().bytes(),
       {png_chunk(ChunkKind::PromptJson, "second")},
       size},
      {"keywords_match_exactly",
       PngBuilder()
           .ihdr(832, 1216)
           .text("Prompt", "a")
           .text("parameters ", "b")
           .text("comment", "c")
           .iend()
           .bytes(),
       {},
       size},
      {"fixed_order_not_file_order",
       PngBuilder()
           .ihdr(832, 1216)
           .text("Comment", "c")
           .text("parameters", "p")
           .text("prompt", "j")
           .iend()
           .bytes(),
       {png_chunk(ChunkKind::PromptJson, "j"), png_chunk(ChunkKind::ParametersText, "p"),
        png_chunk(ChunkKind::CommentText, "c")},
       size},
      {"itxt_with_language_and_translation",
       PngBuilder().ihdr(832, 1216).itxt("parameters", "steps", false, "en", "Parameter").iend().bytes(),
       {png_chunk(ChunkKind::ParametersText, "steps")},
       size},
      {"itxt_without_its_zero_bytes_is_empty",
       PngBuilder().ihdr(832, 1216).chunk("iTXt", std::string("prompt\0\0\0en", 11)).iend().bytes(),
       {png_chunk(ChunkKind::PromptJson, "")},
       size},
      {"text_without_keyword_end_is_ignored",
       PngBuilder().ihdr(832, 1216).chunk("tEXt", "prompt-without-zero").iend().bytes(),
       {},
       size},
      {"ztxt_is_not_read", PngBuilder().ihdr(832, 1216).ztxt("prompt", prompt).iend().bytes(), {}, size},
      {"invalid_utf8_becomes_replacement",
       PngBuilder().ihdr(1, 1).text("Comment", "caf\xE9!").iend().bytes(),
       {png_chunk(ChunkKind::CommentText, "caf\xEF\xBF\xBD!")},
       MediaDimensions::of(1, 1)},
      {"short_ihdr_gives_no_size",
       PngBuilder().chunk("IHDR", std::string(4, '\x01')).text("prompt", "p").iend().bytes(),
       {png_chunk(ChunkKind::PromptJson, "p")},
       {}},
      {"nothing_after_iend", PngBuilder().ihdr(832, 1216).iend().text("prompt", "late").bytes(), {}, size},
      {"chunk_longer_than_file_ends_walk",
       PngBuilder()
           .ihdr(832, 1216)
           .text("prompt", "kept")
           .raw_chunk_header("tEXt", 0xFFFFFFFF, "workflow")
           .bytes(),
       {png_chunk(ChunkKind::PromptJson, "kept")},
       size},
      {"type_not_utf8_ends_walk",
       PngBuilder().ihdr(832, 1216).chunk("\xFF\xFE\xFD\xFC", "x").text("prompt", "lost").iend().bytes(),
       {},
       size},
      // Zero bytes (a hole in a sparse file) and other types that are not four ASCII letters end the walk
      // too; what came before them is kept.
      {"type_of_zero_bytes_ends_walk",
       PngBuilder()
           .ihdr(832, 1216)
           .text("parameters", "kept")
           .chunk(std::string(4, '\0'), "")
           .chunk(std::string(4, '\0'), "")
           .text("prompt", "lost")
           .iend()
           .bytes(),
       {png_chunk(ChunkKind::ParametersText, "kept")},
       size},
      {"type_with_a_digit_ends_walk",
       PngBuilder().ihdr(832, 1216).text("Comment", "kept").chunk("tEX1", "").text("prompt", "lost").bytes(),
       {png_chunk(ChunkKind::CommentText, "kept")},
       size},
      {"type_with_a_space_ends_walk",
       PngBuilder().ihdr(832, 1216).chunk("IDA ", "x").text("prompt", "lost").iend().bytes(),
       {},
       size},
      {"type_with_a_control_byte_ends_walk",
       PngBuilder().ihdr(832, 1216).chunk("tE\x7Ft", "x").text("prompt", "lost").iend().bytes(),
       {},
       size},
      {"signature_only", PngBuilder().bytes(), {}, {}},
      {"wrong_signature",
       std::string("\x89PNG\r\n\x1a\x0b") + PngBuilder().ihdr(5, 5).bytes().substr(8),
       {},
       {}},
      {"empty", std::string(), {}, {}},
  };
}

TEST(PngReader, ChunkTable) {
  for (const PngCase& c : png_cases()) {
    SCOPED_TRACE(c.name);
    MediaProbe probe = probe_png_bytes(c.bytes);
    EXPECT_EQ(probe.chunks, c.chunks);
    EXPECT_EQ(probe.dimensions, c.size);
    // None of the rows holds EXIF or XMP data, so a value here would mean that a chunk was taken
    // for something else.
    EXPECT_FALSE(probe.exif || probe.xmp);
  }
}

// A run of IDAT chunks is stepped over by looking at where its chunks would start: every length of run,
// around the powers of two where that search turns, with a last chunk of the run's size or shorter, ends
// on the chunk after the run.
TEST(PngReader, FindsWhatFollowsARunOfIdatChunksOfAnyLength) {
  for (std::size_t chunks : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 63, 64, 65, 127, 128, 129, 300}) {
    // With chunks of 1000 bytes, 999 shorter leaves a last chunk of a single byte, the smallest
    // that still holds data.
    for (std::size_t short_last : {0, 1, 999}) {
      SCOPED_TRACE(testing::Message() << chunks << " chunks, the last " << short_last << " bytes shorter");
      // The first argument of idat_chunks is the total: 3 chunks with the last 1 shorter make 2999
      // bytes, split into 1000, 1000 and 999.
      std::string bytes = PngBuilder()
                              .ihdr(64, 48)
                              .text("parameters", "before")
                              .idat_chunks(chunks * 1000 - short_last, 1000)
                              .text("prompt", "after")
                              .iend()
                              .bytes();
      MediaProbe probe = probe_png_bytes(bytes);
      // The text before the run must survive as well, and it is listed second because of the fixed
      // order.
      EXPECT_EQ(probe.chunks, (std::vector<TextChunk>{png_chunk(ChunkKind::PromptJson, "after"),
                                                      png_chunk(ChunkKind::ParametersText, "before")}));
    }
  }
}

TEST(PngReader, RunsOfIdatChunksInOtherShapesKeepEveryText) {
  // Every seventh chunk from index 3 on is longer, and by a different amount: 1003 bytes at index
  // 3, 1010 at 10, up to 1199 at 199. A jump that assumed equal chunks of 1000 + 12 bytes would
  // land 3 bytes too early right after index 3.
  auto unequal = [] {
    PngBuilder png;
    png.ihdr(64, 48);
    for (std::size_t i = 0; i < 200; ++i) png.idat(i % 7 == 3 ? 1000 + i : 1000);
    return png;
  };
  // The last two rows end without IEND. Cut to 60,000 bytes, the first of them stops inside a
  // chunk, as 100 chunks of 1012 bytes need 101,200. The other stops exactly where the next header
  // would begin. In both, the text before the run must be kept.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<TextChunk> chunks;
  } cases[] = {
      {"chunks_of_several_sizes",
       unequal().text("prompt", "after").iend().bytes(),
       {png_chunk(ChunkKind::PromptJson, "after")}},
      {"texts_between_two_runs_of_one_size",
       PngBuilder()
           .ihdr(64, 48)
           .idat_chunks(50 * 1000, 1000)
           .text("parameters", "between")
           .idat_chunks(70 * 1000, 1000)
           .text("prompt", "after")
           .iend()
           .bytes(),
       {png_chunk(ChunkKind::PromptJson, "after"), png_chunk(ChunkKind::ParametersText, "between")}},
      {"a_run_of_larger_chunks_after_a_run_of_smaller_ones",
       PngBuilder()
           .ihdr(64, 48)
           .idat_chunks(40 * 500, 500)
           .idat_chunks(40 * 2000, 2000)
           .text("Comment", "after")
           .iend()
           .bytes(),
       {png_chunk(ChunkKind::CommentText, "after")}},
      {"a_run_that_the_end_of_the_file_cuts_off",
       PngBuilder()
           .ihdr(64, 48)
           .text("prompt", "kept")
           .idat_chunks(100 * 1000, 1000)
           .bytes()
           .substr(0, 60'000),
       {png_chunk(ChunkKind::PromptJson, "kept")}},
      {"a_run_cut_off_where_a_chunk_would_start",
       PngBuilder().ihdr(64, 48).text("prompt", "kept").idat_chunks(100 * 1000, 1000).bytes(),
       {png_chunk(ChunkKind::PromptJson, "kept")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProbe probe = probe_png_bytes(c.bytes);
    EXPECT_EQ(probe.chunks, c.chunks);
    // IHDR precedes the pixel data, so the size is expected even where the run is cut off.
    EXPECT_EQ(probe.dimensions, MediaDimensions::of(64, 48));
  }
}

TEST(PngReader, CompressedItxtKeepsTheCompressedBytesDecodedLossily) {
  std::string bytes =
      PngBuilder().ihdr(64, 64).itxt("workflow", fixtures::ui_workflow_json(), true).iend().bytes();
  MediaProbe probe = probe_png_bytes(bytes);
  ASSERT_EQ(probe.chunks.size(), 1u);
  EXPECT_EQ(probe.chunks[0].kind, ChunkKind::WorkflowJson);
  // The byte 0x78 is plain ASCII and passes through the UTF-8 decoding unchanged, so it can be
  // compared directly.
  EXPECT_EQ(probe.chunks[0].text.substr(0, 1), "\x78");  // the zlib header, not JSON
  // A replacement character shows that bytes which are not valid UTF-8 were decoded lossily and
  // the chunk was not dropped.
  EXPECT_NE(probe.chunks[0].text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(PngReader, TruncatedInsideIdatKeepsWhatCameBefore) {
  std::string whole =
      PngBuilder().ihdr(512, 768).text("parameters", "a photo").idat(4096).text("prompt", "x").iend().bytes();
  // The search finds the chunk type, so 1000 bytes from there are the 4 type bytes and 996 of the
  // 4096 data bytes. The prompt after the chunk is cut away too.
  std::string truncated = whole.substr(0, whole.find("IDAT") + 1000);
  MediaProbe probe = probe_png_bytes(truncated);
  EXPECT_EQ(probe.chunks, std::vector<TextChunk>{png_chunk(ChunkKind::ParametersText, "a photo")});
  EXPECT_EQ(probe.dimensions, MediaDimensions::of(512, 768));
}

TEST(PngReader, TextBudgetSkipsWhatNoLongerFits) {
  const std::size_t mib = 1u << 20;
  // A chunk beyond the whole budget is skipped unread and costs nothing.
  std::string big = PngBuilder()
                        .ihdr(8, 8)
                        .text("parameters", std::string(20 * mib, 'p'))
                        .text("prompt", std::string(1024, 'j'))
                        .iend()
                        .bytes();
  MediaProbe probe = probe_png_bytes(big);
  EXPECT_EQ(probe.chunks, std::vector<TextChunk>{png_chunk(ChunkKind::PromptJson, std::string(1024, 'j'))});

  // The first 9 MiB workflow takes its share; the second no longer fits, so the first one stays.
  std::string first(9 * mib, 'a');
  // These sizes depend on the budget: one text of 9 MiB must fit and two, 18 MiB together, must
  // not. If the budget changes, they have to change with it.
  std::string two = PngBuilder()
                        .ihdr(8, 8)
                        .text("workflow", first)
                        .text("workflow", std::string(9 * mib, 'b'))
                        .iend()
                        .bytes();
  probe = probe_png_bytes(two);
  ASSERT_EQ(probe.chunks.size(), 1u);
  EXPECT_EQ(probe.chunks[0].text.size(), first.size() - 0);
  // The length is the same for both texts, so the content has to tell which one stayed. A later
  // text replaces an earlier one only if it still fits.
  EXPECT_EQ(probe.chunks[0].text.substr(0, 16), std::string(16, 'a'));
}

// Encoders split the pixel data into many IDAT chunks, mostly of 8 to 64 KB. Stepping over them must not
// read them: a probe reads the first buffer, the chunk headers and the texts, wherever the texts are.
TEST(PngReader, ReadsHeadersAndTextsButNeverThePixelData) {
  const std::string prompt = fixtures::api_prompt_json(std::string(12000, 'p'));
  const std::string workflow = fixtures::ui_workflow_json() + std::string(30000, ' ');
  const std::size_t pixels = 2u << 20;
  enum class Texts { kFirst, kBetween, kLast };
  struct Case {
    const char* name;
    std::size_t idat_chunk;
    Texts texts;
  } cases[] = {
      {"8_KiB_chunks_after_the_texts", 8192, Texts::kFirst},
      {"16_KB_chunks_after_the_texts", 16000, Texts::kFirst},
      {"64_KiB_chunks_after_the_texts", 65536, Texts::kFirst},
      {"texts_between_two_runs_of_chunks", 8192, Texts::kBetween},
      {"texts_after_the_pixel_data", 8192, Texts::kLast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngBuilder png;
    png.ihdr(1024, 1536);
    auto texts = [&] { png.text("prompt", prompt).text("workflow", workflow); };
    if (c.texts == Texts::kFirst) texts();
    // With the texts in between, half of the pixel data goes before them and half after, so the
    // total stays at 2 MiB and the limits below hold for every case.
    png.idat_chunks(c.texts == Texts::kBetween ? pixels / 2 : pixels, c.idat_chunk);
    if (c.texts == Texts::kBetween) texts();
    if (c.texts == Texts::kBetween) png.idat_chunks(pixels / 2, c.idat_chunk);
    if (c.texts == Texts::kLast) texts();
    png.iend();

    // This bypasses probe_png_bytes because the bytes fetched and the reads made have to be
    // counted, with a given buffer size.
    auto [probe, fetched, reads] =
        fixtures::read_counting_fetches(png.bytes(), readers::ByteSource::kPictureBuffer,
                                        [](readers::ByteSource& s) { return readers::probe_png(s); });
    EXPECT_EQ(probe.chunks, (std::vector<TextChunk>{png_chunk(ChunkKind::PromptJson, prompt),
                                                    png_chunk(ChunkKind::WorkflowJson, workflow)}));
    EXPECT_EQ(probe.dimensions, MediaDimensions::of(1024, 1536));
    // A chunk costs 12 bytes besides its data: length, type and checksum. For chunks of 8192 bytes
    // that is 12 * (256 + 8) = 3168. The 8 extra cover IHDR, the two texts, IEND and a last
    // partial chunk that the division drops, as with 16000, where 131.07 becomes 131.
    const std::size_t headers = 12 * (pixels / c.idat_chunk + 8);
    const std::size_t texts_size = prompt.size() + workflow.size() + 64;
    EXPECT_LE(fetched, readers::ByteSource::kPictureBuffer + texts_size + headers + 4096)
        << "of a file of " << png.bytes().size() << " bytes";
    // Not one read per chunk: a run of chunks of one size is stepped over in a few reads.
    EXPECT_LE(reads, 60u) << "for " << pixels / c.idat_chunk << " IDAT chunks";
  }
}

TEST(PngReader, HeaderSize) {
  std::string png = PngBuilder().ihdr(3000, 2).iend().bytes();
  // 24 bytes are just enough: 8 of signature, 4 of length, 4 of type and 4 each for width and
  // height. With 23 the height lacks its last byte and no size may be given.
  EXPECT_EQ(readers::png_size_from_header(png.substr(0, 24)), MediaDimensions::of(3000, 2));
  EXPECT_FALSE(readers::png_size_from_header(png.substr(0, 23)).is_found());
  // IHDR has to be the first chunk; the valid one behind gAMA is not searched for.
  std::string no_ihdr = PngBuilder().chunk("gAMA", "1234").ihdr(1, 1).bytes();
  EXPECT_FALSE(readers::png_size_from_header(no_ihdr).is_found());
}

}  // namespace
}  // namespace lorvane
