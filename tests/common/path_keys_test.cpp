// Tests of the path key, id, directory key, overlap, join and extension rules.
#include "common/path_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/md5.h"

namespace lorvane {
namespace {

TEST(NormalizePathKey, SeparatorsTrailingSlashesAndCase) {
  struct Case {
    const char* input;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"C:\\Photos\\Cat.PNG", "c:/photos/cat.png"},
      {"c:/photos/cat.png", "c:/photos/cat.png"},
      {"C:\\Photos\\Cat.PNG\\", "c:/photos/cat.png"},
      {"C:\\", "c:"},
      {"/home/Ann/Pics///", "/home/ann/pics"},
      {"/", ""},
      {"\\/\\//", ""},
      {"", ""},
      {"//server/Share", "//server/share"},  // leading separators are kept
      {" /a/B ", " /a/b "},                  // white space is not trimmed
      {"/x/\xC3\x84rger.JPG", "/x/\xC3\xA4rger.jpg"},
      {"/x/\xC4\xB0.png", "/x/i\xCC\x87.png"},  // U+0130 lengthens the key by one character
      {"/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "/\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"/a \xCE\xA3 b", "/a \xCF\x83 b"},                                          // sigma standing alone
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path_key(c.input), c.key) << c.input;
}

TEST(ItemId, SpellingsOfOnePathShareTheirId) {
  std::string id = item_id_for_path("C:\\Photos\\Cat.PNG");
  EXPECT_EQ(id, md5_hex("c:/photos/cat.png"));
  EXPECT_EQ(item_id_for_path("c:/photos/cat.png"), id);
  EXPECT_EQ(item_id_for_path("C:\\Photos\\Cat.PNG\\"), id);
  EXPECT_NE(item_id_for_path("/photos/cat.png"), id);
  // A path of separators only has the id of no bytes.
  EXPECT_EQ(item_id_for_path("\\/"), "d41d8cd98f00b204e9800998ecf8427e");
  for (const char* path : {"/", "/a/b.png", "\xFF\xFE", "/\xE6\x97\xA5\xE6\x9C\xAC"}) {
    std::string any = item_id_for_path(path);
    ASSERT_EQ(any.size(), 32u);
    EXPECT_EQ(any.find_first_not_of("0123456789abcdef"), std::string::npos) << path;
  }
}

TEST(ArchiveEntryId, DigestsPathColonAndNameAsGiven) {
  EXPECT_EQ(archive_entry_id("/Comics/Vol1.zip", "Pages/001.PNG"), md5_hex("/Comics/Vol1.zip:Pages/001.PNG"));
  EXPECT_NE(archive_entry_id("/Comics/Vol1.zip", "a.png"), archive_entry_id("/comics/vol1.zip", "a.png"));
}

TEST(DirectoryKey, TrailingSlashesRemovedButRootKept) {
  struct Case {
    const char* input;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"/home/ann/Photos/", "/home/ann/Photos"},
      {"/home/ann/Photos", "/home/ann/Photos"},
      {"/home/ann/Photos///", "/home/ann/Photos"},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
      {"rel/dir/", "rel/dir"},
      {"/Mixed\\Case\\", "/Mixed\\Case\\"},  // back-slashes are ordinary name characters here
  };
  for (const auto& c : cases) EXPECT_EQ(directory_key(c.input), c.key) << c.input;
  EXPECT_NE(directory_key("/home/Ann"), directory_key("/home/ann"));
}

TEST(ParentAndFileName, SplitAtTheLastComponent) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
    const char* parent_key;
  };
  const std::vector<Case> cases = {
      {"/a/b.png", "/a", "b.png", "/a"},
      {"/b.png", "/", "b.png", "/"},
      {"b.png", "", "b.png", ""},
      {"/a/b/", "/a", "b", "/a"},
      {"/a//b.png", "/a", "b.png", "/a"},
      {"/", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(parent_directory_key(c.path), c.parent_key) << c.path;
  }
}

TEST(FirstUnusablePart, ThePathUpToItsFirstNameThatIsNotUtf8) {
  struct Case {
    std::string path;
    std::optional<std::string> part;
  };
  const std::vector<Case> cases = {
      {"/m/caf\xC3\xA9.png", std::nullopt},
      {"/m/\xEF\xBF\xBD.png", std::nullopt},  // a replacement character on disk is a name like any other
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/m/caf\xE9.png", "/m/caf\xE9.png"},
      {"/m/\xFF\xFE.png", "/m/\xFF\xFE.png"},
      {"/m/sub\xFF/a.png", "/m/sub\xFF"},
      {"/m/sub\xFF/b\xFE/c.png", "/m/sub\xFF"},
      {"/m/cut\xC3/a.png", "/m/cut\xC3"},  // a sequence cut short by the separator
      {"/m/sub\xFF/", "/m/sub\xFF"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> part = first_unusable_part(c.path);
    EXPECT_EQ(part ? std::optional<std::string>(*part) : std::nullopt, c.part) << c.path;
    EXPECT_EQ(is_usable_name(c.path), !c.part) << c.path;
  }
}

TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
  EXPECT_EQ(join_path("/home/ann", "a.png"), "/home/ann/a.png");
  EXPECT_EQ(join_path("/", "a.png"), "/a.png");
  EXPECT_EQ(join_path("", "a.png"), "a.png");
  // A stored directory key joined with its file name gives back the file's path.
  EXPECT_EQ(join_path(parent_directory_key("/x/y/z.txt"), file_name("/x/y/z.txt")), "/x/y/z.txt");
  EXPECT_EQ(join_path(parent_directory_key("/z.txt"), file_name("/z.txt")), "/z.txt");
}

TEST(FolderSubtreePrefix, KeyWithOneSeparator) {
  EXPECT_EQ(folder_subtree_prefix("/Pics/"), "/Pics/");
  EXPECT_EQ(folder_subtree_prefix("/Pics"), "/Pics/");
  EXPECT_EQ(folder_subtree_prefix("/Pics//"), "/Pics/");
  EXPECT_EQ(folder_subtree_prefix("/"), "/");
}

TEST(FileExtension, TextAfterTheLastDotOfTheFinalComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  const std::vector<Case> cases = {
      {"/a/b.PNG", "png"},
      {"/a/archive.tar.GZ", "gz"},
      {"/a/.png", std::nullopt},  // a name whose only dot is its first character
      {"/a/..png", "png"},
      {"/a/name.", ""},
      {"/a/noext", std::nullopt},
      {"/a.d/noext", std::nullopt},  // a dot in a folder name does not count
      {"/a/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/a/b.JPG/", "jpg"},
      {"/a/b.\xC3\x84", "\xC3\xA4"},
      {"/a/b.\xFF", std::nullopt},  // not valid UTF-8
      {"c.WebP", "webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
}

TEST(FolderKeys, AsciiFoldedForms) {
  struct Case {
    const char* input;
    const char* folder_key;
    const char* watch_key;
    const char* removal_key;
  };
  const std::vector<Case> cases = {
      {"/Home/Ann/", "/home/ann", "/home/ann/", "/home/ann"},
      {"/Home//Ann//", "/home//ann", "/home//ann//", "/home//ann"},  // inner separators stay as written
      {"/Pics\\2024\\", "/pics\\2024\\", "/pics\\2024\\", "/pics\\2024\\"},  // "\\" is a name character
      {"/", "/", "/", "/"},                                                  // the root keeps its separator
      {"///", "/", "///", "/"},
      {"", "", "", ""},
      {"pics/", "pics", "pics/", "pics"},
      {"/\xC3\x84/", "/\xC3\x84", "/\xC3\x84/", "/\xC3\x84"},  // only ASCII letters are folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_set_key(c.input), c.folder_key) << c.input;
    EXPECT_EQ(watch_path_key(c.input), c.watch_key) << c.input;
    EXPECT_EQ(normalize_removal_path(c.input), c.removal_key) << c.input;
  }
  EXPECT_EQ(folder_set_key("/a/\xFF"), "/a/\xEF\xBF\xBD");
}

TEST(Overlap, EqualOrInsideFollowedBySeparator) {
  struct Case {
    const char* a;
    const char* b;
    bool overlaps;
  };
  const std::vector<Case> cases = {
      {"/pics", "/pics", true},
      {"/pics", "/pics/2024", true},
      {"/pics/2024", "/pics", true},
      {"/pics", "/pictures", false},
      {"/pics", "/pics2", false},
      {"/pics/", "/pics", true},  // "/pics" followed by "/" begins "/pics/"
      {"/", "/anything", true},   // the root holds every absolute path
      {"/", "/", true},
      {"/", "relative", false},
      {"/a\\b", "/a", false},     // a back-slash does not separate
      {"/Pics", "/pics", false},  // byte comparison
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_overlaps(c.a, c.b), c.overlaps) << c.a << " " << c.b;
    EXPECT_EQ(path_overlaps(c.b, c.a), c.overlaps) << c.b << " " << c.a;
  }
  EXPECT_TRUE(key_equal_or_inside("/pics/a.png", "/pics"));
  EXPECT_FALSE(key_equal_or_inside("/pics", "/pics/a.png"));
}

TEST(KeyContainment, TheFolderItselfAndWhatLiesStrictlyBelowIt) {
  const struct {
    const char* key;
    const char* folder;
    bool equal_or_inside;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", true, false},
      {"/a/b/c.png", "/a/b", true, true},
      {"/a/b/c/d", "/a/b", true, true},
      {"/a/bc", "/a/b", false, false},  // a sibling sharing the folder's first letters
      {"/a/b.png", "/a/b", false, false},
      {"/a", "/a/b", false, false},
      {"/a/b/", "/a/b", true, true},  // a trailing slash is one more character, not the folder itself
      {"/a/b/x", "/a/b/", true, true},
      {"/a/b", "/a/b/", false, false},
      {"/x", "/", true, true},  // the root as directory_key writes it
      {"/", "/", true, false},
      {"/x", "", true, true},  // the root as normalize_path_key writes it
      {"", "", true, false},
      {"relative", "/", false, false},
      {"relative", "", false, false},
      {"/a\\b", "/a", false, false},  // a back-slash separates nothing
      {"/a\\b/c", "/a\\b", true, true},
      {"/A/b", "/a", false, false},  // letter case is the key's business
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_equal_or_inside(c.key, c.folder), c.equal_or_inside) << c.key << " in " << c.folder;
    EXPECT_EQ(key_inside(c.key, c.folder), c.inside) << c.key << " in " << c.folder;
  }
}

TEST(PathEqualOrInside, ComparesPathKeys) {
  EXPECT_TRUE(path_equal_or_inside("/Pics/A.PNG", "/pics/"));
  EXPECT_TRUE(path_equal_or_inside("/PICS", "/pics"));
  EXPECT_TRUE(path_equal_or_inside("/\xC3\x84/x", "/\xC3\xA4"));  // full Unicode folding
  EXPECT_FALSE(path_equal_or_inside("/picsx/a", "/pics"));
  EXPECT_TRUE(path_equal_or_inside("/any/file", "/"));
}

}  // namespace
}  // namespace lorvane
