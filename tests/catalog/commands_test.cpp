// Tests of check_db_migration and run_db_migration through the dispatcher and the headless program.
#include "catalog/commands.h"
#include "app/program.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"
#include "commands/dispatcher.h"
#include "support/call_command.h"

namespace lorvane::catalog {
namespace {

using test::call_command;

// Calls the two migration commands by name and compares the JSON text they answer with. The
// fixture prepares a catalog file if asked, opens it and puts it into the state the dispatcher
// works on, so start() has to run before call(). The last part runs the headless program in a
// shell and checks its exit code and printed text.
class MigrationCommandsTest : public ::testing::Test {
 protected:
  // Opens D/lorvane.db as start-up does, after `prepare` built whatever file the test needs.
  void start(const std::string& prepare_sql = "") {
    std::filesystem::create_directories(data());
    // With no SQL the file is left absent, and init_database creates the catalog itself.
    if (!prepare_sql.empty()) test::build_database(data() / "lorvane.db", prepare_sql);
    Result<std::shared_ptr<Database>> db = init_database(data());
    ASSERT_TRUE(db) << db.error();
    state_.data_dir = data();
    state_.db = *db;
  }
  commands::Reply call(const std::string& name) { return call_command(dispatcher_, name, "{}"); }
  std::filesystem::path data() const { return dir_ / "data"; }

  test::TempDir dir_;
  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  // Built from table_ and state_, so both must be declared above it. The state is still empty
  // here; start() fills it in later.
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(MigrationCommandsTest, FreshCatalogNeedsNoMigration) {
  start();
  EXPECT_EQ(call("check_db_migration").body(), "false");
  commands::Reply run = call("run_db_migration");
  EXPECT_FALSE(run.is_error()) << run.body();
  EXPECT_EQ(run.body(), "null");
}

TEST_F(MigrationCommandsTest, OlderCatalogMigratesAndTheLogIsCheckpointed) {
  start(test::fixture_sql("version1.sql"));
  // The answer goes from true to false across the run, so the command migrated the catalog that is
  // open, with no reopening.
  EXPECT_EQ(call("check_db_migration").body(), "true");
  commands::Reply run = call("run_db_migration");
  ASSERT_FALSE(run.is_error()) << run.body();
  EXPECT_EQ(run.body(), "null");
  EXPECT_EQ(call("check_db_migration").body(), "false");
  // The catalog is still open, so the log file still exists; its length of 0 shows that the
  // checkpoint truncated it.
  EXPECT_EQ(std::filesystem::file_size(data() / "lorvane.db-wal"), 0u);
}

TEST_F(MigrationCommandsTest, NewerVersionAnswersTheRefusal) {
  start();
  {
    auto conn = state_.db->conn().lock();
    // The version is raised after opening, because opening a file of version 3 would itself be
    // refused. The guard ends with this block, before the commands need the connection.
    ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = 3"));
  }
  for (const char* name : {"check_db_migration", "run_db_migration"}) {
    commands::Reply reply = call(name);
    EXPECT_TRUE(reply.is_error()) << name;
    EXPECT_EQ(reply.body(), "DB schema version 3 is newer than supported version 2") << name;
  }
}

struct ProgramRun {
  int status;
  std::string output;  // standard output and error output together
};

// Runs a command line through the shell and collects its exit code and text. The status stays -1
// if the pipe cannot be opened, and is also -1 if the shell did not exit normally, so it cannot be
// mistaken for an exit code of 0 to 255.
ProgramRun run_shell(const std::string& command) {
  ProgramRun run{-1, {}};
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return run;
  }
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // The pipe is closed only after reading to its end, and pclose then waits for the process and
  // gives its wait status, from which the exit code still has to be extracted.
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The program opens the same catalog start-up does: lorvane.db in the data folder.
TEST(HeadlessMigrationCheck, FreshDataFolderPrintsFalse) {
  test::TempDir dir;
  std::filesystem::path data = dir / "fresh";
  // The single quotes keep the shell from splitting the path or expanding the braces.
  std::string command = std::string(LORVANE_BINARY_DIR) +
                        "/lorvane-headless call check_db_migration '{}' --data '" + data.string() + "'";
  ProgramRun fresh = run_shell(command);
  EXPECT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_EQ(fresh.output, "false\n");
  EXPECT_TRUE(std::filesystem::exists(data / "lorvane.db"));

  // A catalog that cannot be opened ends the program with 101 and the start-up text.
  test::build_database(data / "lorvane.db", "PRAGMA user_version = 9;");
  // The first run has ended, so the same command now meets its own catalog file with the version
  // raised to 9.
  ProgramRun refused = run_shell(command);
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(refused.output,
            "Failed to initialize database: DB schema version 9 is newer than supported version 2\n");
}

}  // namespace
}  // namespace lorvane::catalog
