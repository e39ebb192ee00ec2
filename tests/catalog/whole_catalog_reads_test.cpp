// The folder lists' counts walk every item's directory: they read on the reader connection, so they answer
// the last commit while a write holds the writer, and leave nothing of what they walked mapped into it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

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

TEST_F(WholeCatalogReads, FolderCountsAnswerTheLastCommitWhileAWriteHoldsTheWriter) {
  std::future<std::string> answer;
  {
    auto writer = conn();
    Result<Transaction> tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(writer->execute_batch("UPDATE items SET directory_id = 1"));
    answer = std::async(std::launch::async, [this] {
      auto rows = count_items_per_directory(db(), std::nullopt);
      if (!rows) return rows.error();
      std::string text;
      for (const auto& [path, count] : *rows) text += path + "=" + std::to_string(count) + " ";
      return text;
    });
    // A count on the writer would wait here for the lock; a generous deadline, since it answers at once.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The lock goes with the guard whatever the outcome, so a count still waiting ends before the test.
  }
  EXPECT_EQ(answer.get(), "/pics=1 /pics/sub=2 ");
}

}  // namespace
}  // namespace lorvane::catalog
