// Covers and display copies served from real archive entries through the blob caches: a cover built once,
// stored with its entry's stamp and found again after a restart without touching the picture; a stamp
// that no longer matches after the archive changed; covers that cannot be thumbnailed; display copies of
// large JPEG pages, upright and cached.
#include "archive/reduced_blobs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/covers.h"
#include "archive/reduced_copies.h"
#include "archive/support/zip_fixtures.h"
#include "archive/support/zip_writer.h"
#include "archive/zip_reader.h"
#include "catalog/archive_thumbnails.h"
#include "catalog/database.h"
#include "images/decode.h"
#include "images/jpeg_markers.h"
#include "images/resize.h"
#include "platform/asset_responses.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::archive {
namespace {

namespace pictures = images::fixtures;
using zip_writer::write_zip;

std::string u16be(std::uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string u32be(std::uint32_t v) {
  return u16be(static_cast<std::uint16_t>(v >> 16)) + u16be(static_cast<std::uint16_t>(v & 0xFFFF));
}

std::string u24le(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v >> 16)};
}

// The first bytes of pictures whose pixel size the header readers take, and nothing after them.
std::string jpeg_head(std::uint16_t width, std::uint16_t height) {
  // SOI, then a baseline frame of three components.
  return std::string("\xFF\xD8\xFF\xC0", 4) + u16be(17) + '\x08' + u16be(height) + u16be(width) +
         std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
}

std::string webp_head(std::uint32_t width, std::uint32_t height) {
  return "RIFF" + pictures::u32le(0x40000000) + "WEBPVP8X" + pictures::u32le(10) + pictures::u32le(0) +
         u24le(width - 1) + u24le(height - 1);
}

std::string bmp_head(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t pixels = width * height * 3;
  return "BM" + pictures::u32le(54 + pixels) + pictures::u32le(0) + pictures::u32le(54) +
         pictures::u32le(40) + pictures::u32le(width) + pictures::u32le(height) + pictures::u16le(1) +
         pictures::u16le(24) + pictures::u32le(0) + pictures::u32le(pixels) + std::string(16, '\0');
}

// The PNG with a chunk of this type right after its header chunk.
std::string with_png_chunk(const std::string& png, std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  constexpr std::size_t kAfterHeader = 8 + 25;
  return png.substr(0, kAfterHeader) + u32be(static_cast<std::uint32_t>(body.size() - 4)) + body +
         u32be(crc) + png.substr(kAfterHeader);
}

std::string with_text_chunk(const std::string& png, std::string_view keyword, std::string_view text) {
  return with_png_chunk(png, "tEXt", std::string(keyword) + '\0' + std::string(text));
}

// Uncompressed international text: keyword, compression flag and method, empty language and translation.
std::string with_itxt_chunk(const std::string& png, std::string_view keyword, std::string_view text) {
  return with_png_chunk(png, "iTXt", std::string(keyword) + std::string(5, '\0') + std::string(text));
}

// A ComfyUI-like workflow of repeated nodes, at least `size` bytes.
std::string workflow_of(std::size_t size) {
  std::string workflow = R"({"last_node_id":9,"nodes":[)";
  const std::string node =
      R"({"id":3,"type":"KSampler","pos":[863,186],"size":[315,262],"widgets_values":[1566802087,"randomize",20,8,"euler","normal",1]},)";
  while (workflow.size() < size) workflow += node;
  return workflow + "{}]}";
}

// The lossless WebP in its extended form (VP8X) with an XMP chunk of `xmp` bytes after its image, and
// `trailing` bytes after its RIFF size.
std::string webp_with_xmp(const std::string& webp, std::uint32_t width, std::uint32_t height, std::size_t xmp,
                          std::size_t trailing) {
  const std::string image = webp.substr(12);  // the VP8L chunk
  std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
  while (packet.size() < xmp) packet += "<rdf:li>masterpiece, best quality</rdf:li>";
  packet.resize(xmp);
  const std::string chunks = "VP8X" + pictures::u32le(10) + std::string("\x04\0\0\0", 4) + u24le(width - 1) +
                             u24le(height - 1) + image + "XMP " +
                             pictures::u32le(static_cast<std::uint32_t>(packet.size())) + packet +
                             std::string(packet.size() & 1, '\0');
  return "RIFF" + pictures::u32le(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks +
         std::string(trailing, '\0');
}

images::Image decoded(const std::string& bytes) {
  Result<images::DecodedImage> image = images::decode_image(bytes);
  if (!image) ADD_FAILURE() << image.error();
  return image ? std::move(image->image) : images::Image{};
}

class ReducedBlobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    invalidate_archive_cache(std::nullopt);
    zip_ = (dir_ / "book.zip").string();
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir_ / "data");
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
  }

  void TearDown() override { invalidate_archive_cache(std::nullopt); }

  ArchiveEntryRef target(const std::optional<std::string>& name, bool cover = false,
                         std::uint64_t index = 0) {
    Result<std::optional<ArchiveEntryRef>> found = resolve_archive_target(zip_, name, cover, index);
    if (!found || !*found) {
      ADD_FAILURE() << "no target: " << (found ? "none" : found.error());
      return {};
    }
    return **found;
  }

  std::optional<std::int64_t> stored_stamp(std::uint64_t index = 0) {
    Result<std::optional<std::int64_t>> stamp = catalog::archive_thumbnail_stamp(*db_, zip_, index);
    EXPECT_TRUE(stamp) << stamp.error();
    return stamp ? *stamp : std::nullopt;
  }

  // The cover as the scheme serves it: produced or found, then stored when this call built it.
  ServedBlob serve_cover(const ArchiveEntryRef& entry, bool& needs_store, std::uint64_t index = 0) {
    needs_store = false;
    Result<ServedBlob> cover = get_or_create_archive_cover(entry, zip_, db_.get(), index, needs_store);
    if (!cover) {
      ADD_FAILURE() << cover.error();
      return {};
    }
    if (needs_store) store_archive_cover(*db_, zip_, index, entry, cover->mime, *cover->bytes);
    return *cover;
  }

  test::TempDir dir_;
  std::string zip_;
  std::shared_ptr<catalog::Database> db_;
};

TEST_F(ReducedBlobsTest, ACoverIsBuiltOnceStoredAndFoundAgainAfterARestart) {
  write_zip(zip_, {{"notes.txt", "x"}, {"001.png", pictures::png_bytes(pictures::quadrants(3000, 2000))}});
  // No row yet: nothing to find, and the candidates decide.
  EXPECT_EQ(*find_stored_cover_entry(db_.get(), zip_, 0), std::nullopt);
  const ArchiveEntryRef cover = target(std::nullopt, true, 0);
  ASSERT_EQ(cover.name, "001.png");

  bool needs_store = false;
  const ServedBlob built = serve_cover(cover, needs_store);
  EXPECT_TRUE(needs_store);
  EXPECT_EQ(built.origin, BlobOrigin::Produced);
  EXPECT_EQ(built.mime, "image/jpeg");
  const images::Image thumbnail = decoded(*built.bytes);
  EXPECT_EQ(thumbnail.width, 512u);
  EXPECT_EQ(thumbnail.height, 341u);
  pictures::expect_quadrants(thumbnail);
  EXPECT_EQ(stored_stamp(), catalog::thumbnail_stamp_of(
                                entry_id_hash(*cover.source, cover.position, cover.crc32, cover.name)));
  EXPECT_EQ(serve_cover(cover, needs_store).origin, BlobOrigin::CacheHit);
  EXPECT_FALSE(needs_store);

  // A restart: no session, no cached blob, the catalog opened anew on the same file.
  invalidate_archive_cache(std::nullopt);
  db_.reset();
  Result<std::shared_ptr<catalog::Database>> reopened = catalog::init_database(dir_ / "data");
  ASSERT_TRUE(reopened) << reopened.error();
  db_ = *reopened;
  Result<std::optional<std::string>> named = find_stored_cover_entry(db_.get(), zip_, 0);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, "001.png");
  const ArchiveEntryRef again = target(**named);
  const ServedBlob reused = serve_cover(again, needs_store);
  EXPECT_FALSE(needs_store);  // from the row: the picture was not read
  EXPECT_EQ(*reused.bytes, *built.bytes);
  EXPECT_EQ(reused.mime, "image/jpeg");
}

TEST_F(ReducedBlobsTest, ARewrittenArchiveNoLongerMatchesItsStoredCoverAndTheRowIsReplaced) {
  const std::string page = pictures::png_bytes(pictures::quadrants(400, 300));
  write_zip(zip_, {{"a/page.png", page}});
  bool needs_store = false;
  const ServedBlob first = serve_cover(target(std::nullopt, true), needs_store);
  ASSERT_TRUE(needs_store);
  EXPECT_EQ(decoded(*first.bytes).width, 400u);  // small pictures are re-encoded at their size
  const std::optional<std::int64_t> first_stamp = stored_stamp();

  write_zip(zip_, {{"a/page.png", page}});
  zip_writer::touch(zip_);
  EXPECT_EQ(*find_stored_cover_entry(db_.get(), zip_, 0), std::nullopt);
  const ArchiveEntryRef rewritten = target(std::nullopt, true);
  serve_cover(rewritten, needs_store);
  EXPECT_TRUE(needs_store);
  EXPECT_NE(stored_stamp(), first_stamp);
  EXPECT_EQ(*find_stored_cover_entry(db_.get(), zip_, 0), "a/page.png");
}

TEST_F(ReducedBlobsTest, ACoverThatCannotBeThumbnailedIsServedAndStoredUnchanged) {
  const std::string gif =
      std::string("GIF89a") + pictures::u16le(200) + pictures::u16le(200) + std::string(40, '\0');
  // A picture whose header cannot be read: the decoder is tried, and gives nothing.
  const std::string damaged = "\x89PNG\r\n\x1a\n" + zip_fixtures::noise(2000);
  write_zip(zip_, {{"cover.gif", gif}, {"damaged.png", damaged}});
  const std::pair<std::string, std::string> cases[] = {{"cover.gif", gif}, {"damaged.png", damaged}};
  std::uint64_t index = 0;
  for (const auto& [name, bytes] : cases) {
    bool needs_store = false;
    const ServedBlob served = serve_cover(target(name), needs_store, index);
    ASSERT_TRUE(served.bytes) << name;
    EXPECT_EQ(served.mime, platform::mime_for_extension(name)) << name;
    EXPECT_EQ(*served.bytes, bytes) << name;
    Result<std::optional<catalog::StoredThumbnail>> row =
        catalog::load_archive_thumbnail(*db_, zip_, index, *stored_stamp(index));
    ASSERT_TRUE(row && *row) << name;
    EXPECT_EQ((*row)->mime, served.mime) << name;
    EXPECT_EQ((*row)->data, bytes) << name;
    ++index;
  }
}

TEST_F(ReducedBlobsTest, ACoverPlainlyABombOrDeclaringTooManyPixelsIsRefusedUnreadAndNotStored) {
  std::filesystem::copy_file(zip_fixtures::zip_fixture("unservable_covers.zip"), zip_);
  // zeros.png and big.gif carry a wrong checksum: reading all of them would fail with that text instead.
  // The two are deflated a thousand times over; the others' headers declare 60000 x 60000.
  for (const char* name : {"zeros.png", "wide.png", "wide.gif", "big.gif", "wide.avif"}) {
    bool needs_store = false;
    Result<ServedBlob> cover = get_or_create_archive_cover(target(name), zip_, db_.get(), 0, needs_store);
    ASSERT_FALSE(cover.ok()) << name;
    EXPECT_EQ(cover.error(), kCoverNotServable) << name;
    EXPECT_EQ(stored_stamp(), std::nullopt) << name;
  }
  // Pictures of an ordinary size without a thumbnail are served as they are, zeros or not.
  bool needs_store = false;
  const ServedBlob small = serve_cover(target("small.avif"), needs_store);
  ASSERT_TRUE(small.bytes);
  EXPECT_EQ(small.mime, "image/avif");
  EXPECT_EQ(header_pixel_size(*small.bytes), (std::pair<std::uint32_t, std::uint32_t>(64, 48)));
  const ServedBlob zeros = serve_cover(target("small_zeros.png"), needs_store, 1);
  ASSERT_TRUE(zeros.bytes);
  EXPECT_EQ(zeros.mime, "image/png");
  EXPECT_EQ(*zeros.bytes, std::string(1000, '\0'));
}

// Headers the decoder takes, each ahead of zeros: up to a GiB that deflates to a MiB, however small or
// large a picture the header declares; or, for 8192 x 8192 heads, up to what such a picture could still
// take before (8 bytes a pixel and the metadata margin); and a PNG whose IDAT starts as a valid stream of
// stored blocks but declares far more than grey rows of its size deflate to. Each cover is refused from
// its head with nothing more inflated and nothing stored, and the refusal is kept: asking again inflates
// nothing at all.
TEST_F(ReducedBlobsTest, ABombBehindADecodableHeaderIsRefusedFromItsHeadAloneAndTheRefusalIsKept) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  constexpr std::uint32_t kCap = 8192;
  const std::uint64_t cap_allowance = decodable_picture_max_bytes(kCap, kCap) - 1;
  std::string stored_blocks = "\x78\x01";
  for (int block = 0; block < 20; ++block)
    stored_blocks += std::string("\x00\xFF\xFF\x00\x00", 5) + std::string(65535, '\0');
  std::string grey = zip_writer::png_header(kCap, kCap, 0);
  grey[8 + 8 + 9] = '\0';  // colour type grey, depth 8: a filter byte and 8192 bytes a row
  grey += u32be(200u << 20) + "IDAT" + stored_blocks;
  struct Case {
    const char* name;
    std::string head;
    Size size;
    std::uint64_t entry_size;
  };
  // A GiB, the most an entry may declare to be read whole.
  const Case cases[] = {
      {"one.png", zip_writer::png_header(1, 1), {1, 1}, kMaxEntryBytes},
      {"large.png", zip_writer::png_header(4000, 4000), {4000, 4000}, kMaxEntryBytes},
      {"large.jpg", jpeg_head(4000, 4000), {4000, 4000}, kMaxEntryBytes},
      {"large.webp", webp_head(4000, 4000), {4000, 4000}, kMaxEntryBytes},
      {"large.bmp", bmp_head(4000, 4000), {4000, 4000}, kMaxEntryBytes},
      {"cap.png", zip_writer::png_header(kCap, kCap, 0), {kCap, kCap}, cap_allowance},
      {"cap.jpg", jpeg_head(kCap, kCap), {kCap, kCap}, cap_allowance},
      {"cap.webp", webp_head(kCap, kCap), {kCap, kCap}, cap_allowance},
      {"grey.png", grey, {kCap, kCap}, 200u << 20},
  };
  // The writer's zeros are what they declare: a smaller entry of them reads back whole and checked.
  std::vector<zip_writer::Entry> entries = {
      {.name = "check.bin", .bytes = "head", .zeros = 5u << 20, .deflated = true}};
  for (const Case& c : cases)
    entries.push_back(
        {.name = c.name, .bytes = c.head, .zeros = c.entry_size - c.head.size(), .deflated = true});
  write_zip(zip_, entries);
  Result<std::string> check = read_entry_bytes(target("check.bin"));
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(*check, "head" + std::string(5u << 20, '\0'));

  std::uint64_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The road of a picture the thumbnailer would decode, not that of an unreadable header.
    ASSERT_EQ(header_pixel_size(c.head), c.size);
    const ArchiveEntryRef entry = target(c.name);
    for (const std::uint64_t most : {std::uint64_t{kCoverHeadBytes}, std::uint64_t{0}}) {
      const std::uint64_t before = inflated_bytes();
      bool needs_store = false;
      Result<ServedBlob> cover = get_or_create_archive_cover(entry, zip_, db_.get(), index, needs_store);
      EXPECT_LE(inflated_bytes() - before, most);
      ASSERT_FALSE(cover.ok());
      EXPECT_EQ(cover.error(), kCoverNotServable);
    }
    EXPECT_EQ(stored_stamp(index), std::nullopt);
    ++index;
  }
}

// Entries that expand past the bomb ratio and yet are honest pictures: PNGs carrying large workflows of
// repeated nodes (one past the metadata margin and past what its pixels can take besides), a JPEG whose large
// ICC profile puts its frame header past the first MiB, WebPs with a large XMP packet or bytes after their
// RIFF size, a flat bitmap and a flat PNG stored without compression. All are thumbnailed.
TEST_F(ReducedBlobsTest, HonestPicturesThatExpandLikeBombsAreStillThumbnailed) {
  const std::string workflow = workflow_of(12u << 20);
  std::string profile;
  while (profile.size() < (10u << 20)) profile += "lcms mntrRGB XYZ desc rXYZ gXYZ bXYZ ";
  const std::string webp = pictures::webp_bytes(pictures::quadrants(64, 48));
  struct Case {
    const char* name;
    std::string bytes;
    images::PixelSize thumbnail;
  };
  const Case cases[] = {
      {"annotated.png",
       with_text_chunk(pictures::png_bytes(pictures::quadrants(64, 48)), "workflow", workflow),
       {64, 48}},
      {"workflow_20.png",
       with_itxt_chunk(pictures::png_bytes(pictures::quadrants(64, 48)), "workflow", workflow_of(20u << 20)),
       {64, 48}},
      {"profiled.jpg",
       images::embed_icc_profile(pictures::jpeg_bytes(pictures::quadrants(64, 48)), profile),
       {64, 48}},
      {"xmp.webp", webp_with_xmp(webp, 64, 48, 20u << 20, 0), {64, 48}},
      {"trailing.webp", webp_with_xmp(webp, 64, 48, 10u << 20, 2), {64, 48}},
      {"flat.bmp", pictures::bmp24(pictures::quadrants(3000, 2000)), {512, 341}},
      {"stored.png", pictures::png_stored_bytes(pictures::quadrants(2000, 1500)), {512, 384}},
  };
  std::vector<zip_writer::Entry> entries;
  for (const Case& c : cases) entries.push_back({.name = c.name, .bytes = c.bytes, .deflated = true});
  write_zip(zip_, entries);
  const ZipReader reader = zip_fixtures::open_reader(zip_);

  std::uint64_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZipRecord& record = reader.record(zip_fixtures::position_of(reader, c.name));
    ASSERT_EQ(unthumbnailed_cover_route({record.uncompressed_size, record.compressed_size, false}),
              UnthumbnailedCover::Refused);
    bool needs_store = false;
    const ServedBlob cover = serve_cover(target(c.name), needs_store, index);
    ASSERT_TRUE(cover.bytes);
    EXPECT_EQ(cover.mime, "image/jpeg");
    const images::Image thumbnail = decoded(*cover.bytes);
    EXPECT_EQ((images::PixelSize{thumbnail.width, thumbnail.height}), c.thumbnail);
    pictures::expect_quadrants(thumbnail);
    EXPECT_TRUE(stored_stamp(index).has_value());
    ++index;
  }
}

TEST_F(ReducedBlobsTest, AnUnthumbnailedCoverPastTheHeldSizeIsLeftToStreamAndNotStored) {
  std::filesystem::copy_file(zip_fixtures::zip_fixture("big_covers.zip"), zip_);
  std::uint64_t index = 0;
  for (const char* name : {"noise.gif", "noise.png"}) {
    bool needs_store = false;
    Result<ServedBlob> cover = get_or_create_archive_cover(target(name), zip_, db_.get(), index, needs_store);
    ASSERT_TRUE(cover.ok()) << name << ": " << cover.error();
    EXPECT_EQ(cover->bytes, nullptr) << name;
    EXPECT_EQ(cover->mime, platform::mime_for_extension(name)) << name;
    // Only the decision is cached: the next request streams it again without judging it anew.
    EXPECT_EQ(get_or_create_archive_cover(target(name), zip_, db_.get(), index, needs_store)->origin,
              BlobOrigin::CacheHit)
        << name;
    ++index;
  }
  EXPECT_EQ(archive_blob_cache().counts().cover_bytes, 0u);
}

TEST_F(ReducedBlobsTest, NothingIsStoredForAnArchiveThatChangedOrWithoutACatalog) {
  write_zip(zip_, {{"p.png", pictures::png_bytes(pictures::quadrants(200, 200))}});
  const ArchiveEntryRef cover = target("p.png");
  zip_writer::touch(zip_);
  store_archive_cover(*db_, zip_, 0, cover, "image/jpeg", "late bytes");
  EXPECT_EQ(stored_stamp(), std::nullopt);

  EXPECT_EQ(*find_stored_cover_entry(nullptr, zip_, 0), std::nullopt);
  bool needs_store = false;
  Result<ServedBlob> uncatalogued =
      get_or_create_archive_cover(target("p.png"), zip_, nullptr, 0, needs_store);
  ASSERT_TRUE(uncatalogued) << uncatalogued.error();
  EXPECT_EQ(uncatalogued->mime, "image/jpeg");
}

TEST_F(ReducedBlobsTest, ANineMiBJpegPageGetsAnUpright1920PixelCopyKeptInTheEntryCache) {
  // Stored 3000 x 2000 with a quarter turn clockwise to show: upright it is 1280 x 1920.
  const images::Image stored = images::apply_orientation(pictures::quadrants(2000, 3000), 8);
  const std::string page =
      pictures::padded_to(pictures::with_exif_orientation(pictures::jpeg_bytes(stored), 6), 9u << 20);
  const std::string small = pictures::jpeg_bytes(pictures::quadrants(600, 400));
  write_zip(zip_, {{"big.jpg", page}, {"small.jpeg", small}});

  const ArchiveEntryRef big = target("big.jpg");
  Result<ServedBlob> copy = large_jpeg_display_copy(big);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->origin, BlobOrigin::Produced);
  EXPECT_EQ(copy->mime, "image/jpeg");
  EXPECT_LT(copy->bytes->size(), page.size());
  const images::Image upright = decoded(*copy->bytes);
  EXPECT_EQ(upright.width, 1280u);
  EXPECT_EQ(upright.height, 1920u);
  pictures::expect_quadrants(upright);
  EXPECT_EQ(large_jpeg_display_copy(big)->origin, BlobOrigin::CacheHit);

  // A page that already serves well is the copy itself, cached all the same.
  const ArchiveEntryRef kept = target("small.jpeg");
  Result<ServedBlob> unchanged = large_jpeg_display_copy(kept);
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ(*unchanged->bytes, small);
  EXPECT_EQ(unchanged->mime, "image/jpeg");
  EXPECT_EQ(large_jpeg_display_copy(kept)->origin, BlobOrigin::CacheHit);
}

}  // namespace
}  // namespace lorvane::archive
