// The headless tool's text view of a probe.
#include <gtest/gtest.h>

#include "metadata/probe_report.h"

namespace lorvane {
namespace {

TEST(ProbeReport, ListsSizeChunksAndBlobs) {
  MediaProbe probe;
  probe.dimensions = MediaDimensions::of(832, 1216);
  probe.chunks = {{"{\"3\":{\"inputs\":{}}}", ChunkKind::PromptJson, ChunkSource::PngText},
                  {"a\tb\n", ChunkKind::ParametersText, static_cast<ChunkSource>(3)}};
  probe.exif = std::string("Exif\0\0MM", 8);
  EXPECT_EQ(format_probe_report(probe),
            "dimensions: 832x1216\n"
            "chunk 1: PromptJson from PngText, 19 bytes: \"{\\\"3\\\":{\\\"inputs\\\":{}}}\"\n"
            "chunk 2: ParametersText from source-3, 4 bytes: \"a\\tb\\n\"\n"
            "exif: 8 bytes: \"Exif\\x00\\x00MM\"\n"
            "xmp: none\n");
  EXPECT_EQ(format_probe_report(MediaProbe{}), "dimensions: none\nexif: none\nxmp: none\n");
}

TEST(ProbeReport, PreviewKeepsCharactersWholeAndMarksTheCut) {
  EXPECT_EQ(escaped_preview("\xE7\x8C\xAB\xE7\x8C\xAB", 4), "\"\xE7\x8C\xAB\"...");
  EXPECT_EQ(escaped_preview("ab\xFF", 10), "\"ab\\xff\"");
  EXPECT_EQ(escaped_preview("abc", 3), "\"abc\"");
}

}  // namespace
}  // namespace lorvane
