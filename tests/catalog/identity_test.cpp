// Tests of item ids: the rule of item_id_for_path as the catalog relies on it, and lorvane_hash_id in SQL.
#include "catalog/identity.h"

#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"
#include "common/md5.h"

namespace lorvane::catalog {
namespace {

class HashIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Connection> conn = Connection::open((dir_ / "t.db").string());
    ASSERT_TRUE(conn);
    conn_ = std::move(conn).value();
    ASSERT_TRUE(register_hash_id_function(conn_));
  }
  Result<std::string> sql_id(const std::string& path) {
    return conn_.query_value<std::string>("SELECT lorvane_hash_id(?1)", path);
  }
  test::TempDir dir_;
  Connection conn_;
};

TEST_F(HashIdTest, PathsGiveTheIdsOfTheirLowerCasedSlashKeys) {
  struct Case {
    std::string path;
    std::string key;
    std::string id;  // MD5 of the key, computed independently
  };
  const std::vector<Case> cases = {
      {"/photos/cat.png", "/photos/cat.png", "ba3a488a85a2267045f13d0ebc041be5"},
      {"/Photos/Cat.PNG", "/photos/cat.png", "ba3a488a85a2267045f13d0ebc041be5"},
      {"\\photos\\Cat.PNG\\", "/photos/cat.png", "ba3a488a85a2267045f13d0ebc041be5"},
      {"/photos/cat.png///", "/photos/cat.png", "ba3a488a85a2267045f13d0ebc041be5"},
      {"/", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"\\/\\", "", "d41d8cd98f00b204e9800998ecf8427e"},
      // Full lower-casing: U+0130 becomes i and a combining dot, one character longer.
      {"/\xC4\xB0stanbul", "/i\xCC\x87stanbul", "f7a96beb9599e568c31509ee17e9b66d"},
      // A final capital sigma after a Greek capital becomes a final sigma; one standing alone a small one.
      {"/\xCE\x9F\xCE\xA3", "/\xCE\xBF\xCF\x82", "226f751e91053501013d0c3d276a44f9"},
      {"/a \xCE\xA3 b", "/a \xCF\x83 b", "27ebfc9c02535d26708076811974972e"},
      {" /Lead and trail/ ", " /lead and trail/ ", "9987e846d82885b2905d373b55f8c507"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_path_key(c.path), c.key) << c.path;
    EXPECT_EQ(md5_hex(c.key), c.id) << c.path;
    EXPECT_EQ(item_id_for_path(c.path), c.id) << c.path;
    Result<std::string> id = sql_id(c.path);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, c.id) << c.path;
  }
}

TEST_F(HashIdTest, NonTextArgumentsAndInvalidUtf8FailTheStatement) {
  for (const char* arg : {"NULL", "1", "1.5", "x'41'"}) {
    Result<std::string> id =
        conn_.query_value<std::string>(std::string("SELECT lorvane_hash_id(") + arg + ")");
    ASSERT_FALSE(id) << arg;
    EXPECT_EQ(id.error(), "invalid function parameter type at index 0, expected Text") << arg;
  }
  Result<std::string> id =
      conn_.query_value<std::string>("SELECT lorvane_hash_id(CAST(?1 AS TEXT))", Blob{"/a\xff"});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "invalid UTF-8 in function parameter at index 0");
}

TEST(ArchiveEntryIds, DigestArchivePathColonEntryAsGiven) {
  // The digest of "/c/Book.zip:Ch1/01.png" exactly: no folding, no separator change.
  EXPECT_EQ(archive_entry_id("/c/Book.zip", "Ch1/01.png"), "54ece9bf965e80d3f7b140e98af6fdf8");
  EXPECT_NE(archive_entry_id("/c/book.zip", "ch1/01.png"), archive_entry_id("/c/Book.zip", "Ch1/01.png"));
}

}  // namespace
}  // namespace lorvane::catalog
