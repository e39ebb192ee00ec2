// Helpers of the gallery tests.
#include "gallery/support/gallery_fixture.h"

#include <cstring>

#include "common/path_keys.h"

namespace lorvane::test {
namespace {

// Fills a test catalog with rows by direct SQL and decodes the binary record buffers and packets
// that tests check. Rows that refer to an item come after it: add or add_numbered makes the item,
// then add_metadata and add_fts take its id. On the reading side decode_packet splits off the JSON
// header and passes the rest to decode_records, and both read integers through le32, lowest byte
// first. Most failed checks are recorded while decoding goes on with what is usable.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::string GalleryTest::add(const ItemSpec& spec) {
  std::string id = spec.id.value_or(item_id_for_path(join_path(spec.folder, spec.name)));
  // The text after the last dot, so "a.tar.gz" gives "gz", and a name without a dot gives an empty
  // extension.
  std::string extension = spec.extension.value_or([&] {
    std::size_t dot = spec.name.rfind('.');
    return dot == std::string::npos ? std::string() : spec.name.substr(dot + 1);
  }());
  auto c = conn();
  Result<int> dir = c->execute("INSERT OR IGNORE INTO directories (path) VALUES (?1)", spec.folder);
  EXPECT_TRUE(dir) << dir.error();
  // The directory is looked up by path, since the insert above may have been ignored for an
  // existing folder and would then give no new row id.
  Result<int> row = c->execute(
      "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
      "modified_at, width, height, has_metadata, is_favorite, rating) VALUES (?1, (SELECT id FROM "
      "directories "
      "WHERE path = ?2), ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      id, spec.folder, spec.name, extension, spec.media_type, spec.file_size, spec.created_at,
      spec.modified_at, spec.width, spec.height, spec.has_metadata, spec.is_favorite, spec.rating);
  EXPECT_TRUE(row) << row.error() << " for " << spec.name;
  return id;
}

void GalleryTest::add_metadata(const std::string& id, const std::string& positive,
                               const std::string& tags_json) {
  Result<int> row = conn()->execute(
      "INSERT INTO metadata (item_id, tool_type, positive_prompt, tags_json) VALUES (?1, 'comfyui', ?2, ?3)",
      id, positive, tags_json);
  EXPECT_TRUE(row) << row.error();
}

// The file name is copied from the items row, so the item must exist first. Both inserts use one
// connection because last_insert_rowid belongs to it, and the first ASSERT returns before a stale
// row id could be mapped.
void GalleryTest::add_fts(const std::string& id, const std::string& positive) {
  auto c = conn();
  Result<int> text = c->execute(
      "INSERT INTO items_fts (file_name, positive_prompt, negative_prompt, model_name, tags) VALUES ((SELECT "
      "file_name FROM items WHERE id = ?1), ?2, '', '', '')",
      id, positive);
  ASSERT_TRUE(text) << text.error();
  Result<int> map =
      c->execute("INSERT INTO items_fts_map (rowid, item_id) VALUES (?1, ?2)", c->last_insert_rowid(), id);
  ASSERT_TRUE(map) << map.error();
}

void GalleryTest::add_numbered(int count, std::int64_t first_time, std::int64_t step) {
  exec("INSERT OR IGNORE INTO directories (path) VALUES ('/n')");
  // The recursion counts x from 0 while x + 1 < count, so count 3 gives 0, 1 and 2. Ids are
  // zero-padded, which makes their text order the numeric order. With first_time 100 and step 10,
  // item 2 is created at 120.
  exec("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < " +
       std::to_string(count) +
       ") INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
       "modified_at) SELECT printf('%032x', x), (SELECT id FROM directories WHERE path = '/n'), 'f' || x, "
       "'png', "
       "'image', 1, " +
       std::to_string(first_time) + " + x * " + std::to_string(step) + ", 1 FROM n");
}

void GalleryTest::exec(const std::string& sql) {
  Status done = conn()->execute_batch(sql);
  ASSERT_TRUE(done) << done.error() << " in " << sql;
}

gallery::SearchFilter all_items(std::string sort_by, std::uint64_t limit, std::uint64_t offset) {
  gallery::SearchFilter filter;
  filter.sort_by = std::move(sort_by);
  filter.limit = limit;
  filter.offset = offset;
  return filter;
}

std::vector<DecodedRecord> decode_records(const std::string& bytes) {
  EXPECT_EQ(bytes.size() % 32, 0u) << "record buffer of " << bytes.size() << " bytes";
  std::vector<DecodedRecord> records;
  static constexpr char kHex[] = "0123456789abcdef";
  // Reads whole records only: 70 bytes fail the check above, yet still give two records, and the
  // last 6 bytes are left out.
  for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    DecodedRecord r;
    for (int i = 0; i < 16; ++i) {
      r.id_hex.push_back(kHex[p[i] >> 4]);
      r.id_hex.push_back(kHex[p[i] & 0x0F]);
    }
    std::uint32_t aspect_bits = le32(p + 16);
    // Copies the bit pattern instead of converting the number: 0x3FC00000 becomes 1.5.
    std::memcpy(&r.aspect, &aspect_bits, 4);
    r.time = le32(p + 20);
    r.first_code_point = le32(p + 24);
    // Four one-byte fields share this word, lowest byte first: 0x05010201 means has_metadata 1,
    // media_index 2, is_favorite 1 and rating 5.
    std::uint32_t flags = le32(p + 28);
    r.has_metadata = flags & 0xFF;
    r.media_index = (flags >> 8) & 0xFF;
    r.is_favorite = (flags >> 16) & 0xFF;
    r.rating = flags >> 24;
    records.push_back(r);
  }
  return records;
}

std::vector<std::string> record_ids(const std::string& bytes) {
  std::vector<std::string> ids;
  for (const DecodedRecord& r : decode_records(bytes)) ids.push_back(r.id_hex);
  return ids;
}

// A missing or unsuitable value fails the test and returns the largest 64-bit number, so that it
// can't pass for a plausible zero.
std::uint64_t DecodedPacket::u64(std::string_view key) const {
  const json::Value* v = header.find(key);
  EXPECT_TRUE(v != nullptr && v->as_u64()) << "header key " << key;
  return v && v->as_u64() ? *v->as_u64() : ~std::uint64_t{0};
}

bool DecodedPacket::flag(std::string_view key) const {
  const json::Value* v = header.find(key);
  EXPECT_TRUE(v != nullptr && v->is_bool()) << "header key " << key;
  return v && v->as_bool().value_or(false);
}

std::vector<std::uint64_t> DecodedPacket::numbers(std::string_view key) const {
  std::vector<std::uint64_t> out;
  const json::Value* v = header.find(key);
  EXPECT_TRUE(v != nullptr && v->is_array()) << "header key " << key;
  if (v && v->as_array()) {
    // An element that is no unsigned integer becomes the largest 64-bit number, which keeps the
    // later elements at their positions.
    for (const json::Value& e : *v->as_array()) out.push_back(e.as_u64().value_or(~std::uint64_t{0}));
  }
  return out;
}

// The layout is a 4-byte header length h, h bytes of JSON, then the records: with h = 20 the
// records start at byte 24. A length past the end returns an empty packet, while a header that
// fails to parse still lets the records be decoded.
DecodedPacket decode_packet(const std::string& bytes) {
  DecodedPacket packet;
  EXPECT_GE(bytes.size(), 4u);
  if (bytes.size() < 4) return packet;
  const std::uint32_t h = le32(reinterpret_cast<const unsigned char*>(bytes.data()));
  EXPECT_LE(4 + std::size_t{h}, bytes.size());
  if (4 + std::size_t{h} > bytes.size()) return packet;
  Result<json::Value> header = json::parse(std::string_view(bytes).substr(4, h));
  EXPECT_TRUE(header) << header.error();
  if (header) packet.header = std::move(header).value();
  packet.records = decode_records(bytes.substr(4 + h));
  return packet;
}

}  // namespace lorvane::test
