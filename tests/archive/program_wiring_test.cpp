// The assembled program reads text entries of archives through its own archive sessions.
#include <gtest/gtest.h>

#include "app/program.h"
#include "archive/support/zip_writer.h"
#include "common/json.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

TEST(ProgramWiring, ReadTextContentReadsAnArchiveEntryByEitherSeparator) {
  test::TempDir scratch;
  const auto zip = scratch / "texts.zip";
  zip_writer::write_zip(zip, {{"notes/a.txt", "\x82\xA0\x82\xA2"}});  // Shift_JIS
  app::ProgramOptions options;
  options.data_dir = scratch / "data";
  app::Program& program = app::Program::start(std::move(options));

  std::string args = "{\"path\":\"\",\"archivePath\":";
  json::append_string(args, zip.string());
  std::string expected;
  json::append_string(expected, "\u3042\u3044");
  for (const char* entry : {"\"notes/a.txt\"", "\"notes\\\\a.txt\""}) {
    commands::Reply reply =
        test::call_command(program.dispatcher(), "read_text_content", args + ",\"archiveEntry\":" + entry + "}");
    ASSERT_FALSE(reply.is_error()) << entry << ": " << reply.body();
    EXPECT_EQ(reply.body(), expected);
  }
  commands::Reply missing =
      test::call_command(program.dispatcher(), "read_text_content", args + ",\"archiveEntry\":\"b.txt\"}");
  EXPECT_EQ(missing.body(), "Entry 'b.txt' not found in zip archive");
}

}  // namespace
}  // namespace lorvane::archive
