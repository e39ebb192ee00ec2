// The assembled program reads text entries and the generation metadata of archive entries through its own
// archive code.
#include <gtest/gtest.h>

#include "app/program.h"
#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "common/json.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

// Starts the program on a temporary data directory, sends commands to its dispatcher as JSON text
// and compares the replies. The archive, written by the test or taken from a fixture, must exist
// before the call, and the lookup by item id also needs its resolver set first. Successful replies
// are JSON, while errors are plain text and are compared as such.
TEST(ProgramWiring, ReadTextContentReadsAnArchiveEntryByEitherSeparator) {
  test::TempDir scratch;
  const auto zip = scratch / "texts.zip";
  // The bytes 82 A0 and 82 A2 decode to U+3042 and U+3044, the text expected below, so passing
  // them through undecoded would fail.
  zip_writer::write_zip(zip, {{"notes/a.txt", "\x82\xA0\x82\xA2"}});  // Shift_JIS
  app::ProgramOptions options;
  options.data_dir = scratch / "data";
  app::Program& program = app::Program::start(std::move(options));

  // Left without its closing brace, so each call can add its own archiveEntry and close the
  // object.
  std::string args = "{\"path\":\"\",\"archivePath\":";
  json::append_string(args, zip.string());
  std::string expected;
  json::append_string(expected, "\u3042\u3044");
  // These are JSON strings already: the second parses to a name with one backslash and must still
  // find the entry stored with a slash.
  for (const char* entry : {"\"notes/a.txt\"", "\"notes\\\\a.txt\""}) {
    commands::Reply reply = test::call_command(program.dispatcher(), "read_text_content",
                                               args + ",\"archiveEntry\":" + entry + "}");
    ASSERT_FALSE(reply.is_error()) << entry << ": " << reply.body();
    EXPECT_EQ(reply.body(), expected);
  }
  commands::Reply missing =
      test::call_command(program.dispatcher(), "read_text_content", args + ",\"archiveEntry\":\"b.txt\"}");
  EXPECT_EQ(missing.body(), "Entry 'b.txt' not found in zip archive");
}

TEST(ProgramWiring, ReadTextContentRefusesAnEntryDeclaredOverTheTextLimitBeforeReadingIt) {
  test::TempDir scratch;
  app::ProgramOptions options;
  options.data_dir = scratch / "data";
  app::Program& program = app::Program::start(std::move(options));
  // The entry's checksum is wrong: a read of it fails with that rather than the refusal.
  std::string args = "{\"path\":\"\",\"archivePath\":";
  json::append_string(args, zip_fixtures::zip_fixture("long_texts.zip").string());
  commands::Reply reply = test::call_command(program.dispatcher(), "read_text_content",
                                             args + ",\"archiveEntry\":\"over_limit.txt\"}");
  EXPECT_TRUE(reply.is_error());
  EXPECT_EQ(reply.body(), "File is too large to show as text (over 64 MiB)");
}

TEST(ProgramWiring, TheViewersBatchedLookupAnswersArchiveEntries) {
  test::TempDir scratch;
  const auto zip = scratch / "gen.zip";
  fixtures::PngBuilder png;
  png.ihdr(64, 64).text("parameters", "a fox\nSteps: 12, Sampler: Euler, Seed: 3").idat(8).iend();
  zip_writer::write_zip(zip, {{"p/1.png", png.bytes()}});
  app::ProgramOptions options;
  options.data_dir = scratch / "data";
  app::Program& program = app::Program::start(std::move(options));
  // Only zip-id resolves. The path is captured by value, so the callback kept in the program's
  // state refers to no local of this test.
  program.state().resolve_temp_item_path = [zip](const std::string& id) -> std::optional<std::string> {
    return id == "zip-id" ? std::optional(zip.string()) : std::nullopt;
  };

  // The second request names an entry the archive lacks: that must give an error in its own result
  // and leave the first answered.
  commands::Reply reply =
      test::call_command(program.dispatcher(), "get_viewer_metadata",
                         R"({"requests":[["e1","zip-id","p/1.png"],["e2","zip-id","p/2.png"]]})");
  ASSERT_FALSE(reply.is_error()) << reply.body();
  Result<json::Value> results = json::parse(reply.body());
  ASSERT_TRUE(results);
  // The prompt stops before the Steps line of the parameters text.
  EXPECT_EQ(results->at(0)->find("metadata")->find("positive_prompt")->as_string(), "a fox");
  EXPECT_EQ(results->at(1)->find("error")->as_string(), "Entry 'p/2.png' not found in zip archive");
}

}  // namespace
}  // namespace lorvane::archive
