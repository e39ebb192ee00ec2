// The counts that walk every item read on the reader connection: they answer the last commit while a write
// holds the writer, and leave nothing of what they walked mapped into it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "catalog/analysis_queue_queries.h"
#include "catalog/folder_listing.h"
#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

class WholeCatalogReads : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    exec_sql(db(), "INSERT INTO directories (id, path) VALUES (1, '/pics'), (2, '/pics/sub')");
    exec_sql(db(),
             "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
             "modified_at, has_metadata) VALUES ('a', 1, 'a.png', 'png', 'image', 1, 1, 1, 0), "
             "('b', 2, 'b.png', 'png', 'image', 1, 1, 1, 0), ('c', 2, 'c.png', 'png', 'image', 1, 1, 1, 2)");
  }
};

TEST_F(WholeCatalogReads, CountsAnswerTheLastCommitWhileAWriteHoldsTheWriter) {
  struct Case {
    const char* name;
    std::function<std::string(Database&)> count;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"pending per directory",
       [](Database& db) {
         Result<DirectoryCounts> counts = count_pending_by_directory(db, 0);
         if (!counts) return counts.error();
         return std::to_string((*counts)[1]) + " " + std::to_string((*counts)[2]);
       },
       "1 1"},
      {"items per directory",
       [](Database& db) {
         auto rows = count_items_per_directory(db, std::nullopt);
         if (!rows) return rows.error();
         std::string text;
         for (const auto& [path, count] : *rows) text += path + "=" + std::to_string(count) + " ";
         return text;
       },
       "/pics=1 /pics/sub=2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::future<std::string> answer;
    {
      auto writer = conn();
      Result<Transaction> tx = Transaction::begin(*writer);
      ASSERT_TRUE(tx) << tx.error();
      ASSERT_TRUE(writer->execute_batch("UPDATE items SET has_metadata = 2, directory_id = 1"));
      answer = std::async(std::launch::async, [&] { return c.count(db()); });
      // A count on the writer would wait here for the lock; a generous deadline, since it answers at once.
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      // The lock goes with the guard whatever the outcome, so a waiting count still ends.
    }
    EXPECT_EQ(answer.get(), c.expected);
  }
}

}  // namespace
}  // namespace lorvane::catalog
