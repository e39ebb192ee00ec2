// Tests of the MediaItem JSON form and of reading media-type columns.
#include "records/media_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lorvane {
namespace {

// Compares the JSON text of items with exact strings, so key order, escaping and number format are
// all fixed, and checks how words become media types. The JSON tests start from this item, which
// leaves the optional fields unset, and change a copy. Fields without a value are written as null,
// except the archive keys, which are left out.
MediaItem basic_item() {
  MediaItem item;
  item.id = "ba3a488a85a2267045f13d0ebc041be5";
  // The quotes must come out escaped in both the path and the file name.
  item.path = "/photos/Cat \"1\".PNG";
  item.file_name = "Cat \"1\".PNG";
  item.directory = "/photos";
  item.extension = "PNG";
  item.media_type = MediaType::Image;
  // The largest unsigned 64-bit value: written through a signed type it would become -1, and
  // through a double it would lose digits.
  item.file_size = 18446744073709551615u;
  item.created_at = -1;
  item.modified_at = 1700000000;
  return item;
}

TEST(MediaItemJson, SeventeenKeysWhenTheArchiveFieldsAreAbsent) {
  EXPECT_EQ(
      media_item_json(basic_item()),
      R"({"id":"ba3a488a85a2267045f13d0ebc041be5","path":"/photos/Cat \"1\".PNG","file_name":"Cat \"1\".PNG",)"
      R"("directory":"/photos","directory_id":null,"extension":"PNG","media_type":"image",)"
      R"("file_size":18446744073709551615,"created_at":-1,"modified_at":1700000000,"width":null,)"
      R"("height":null,"duration_seconds":null,"has_metadata":0,"is_favorite":false,"rating":0,)"
      R"("metadata":null})");
}

// directory_id, width and the like replace their nulls in place, while the archive keys are added
// after metadata.
TEST(MediaItemJson, PresentFieldsAndArchiveKeysInTheirPlaces) {
  MediaItem item = basic_item();
  item.directory_id = 7;
  item.width = 640;
  item.height = 480;
  item.duration_seconds = 0.1;
  item.has_metadata = 3;
  item.is_favorite = true;
  item.rating = 255;
  AiMetadata metadata;
  // With just the tool type set, the nested object still lists its other keys, as null or as empty
  // arrays.
  metadata.tool_type = "comfyui";
  item.metadata = metadata;
  item.archive_path = "/c/book.zip";
  item.archive_entry = "01.png";
  EXPECT_EQ(
      media_item_json(item),
      R"({"id":"ba3a488a85a2267045f13d0ebc041be5","path":"/photos/Cat \"1\".PNG","file_name":"Cat \"1\".PNG",)"
      R"("directory":"/photos","directory_id":7,"extension":"PNG","media_type":"image",)"
      R"("file_size":18446744073709551615,"created_at":-1,"modified_at":1700000000,"width":640,)"
      R"("height":480,"duration_seconds":0.1,"has_metadata":3,"is_favorite":true,"rating":255,)"
      R"("metadata":{"tool_type":"comfyui","positive_prompt":null,"negative_prompt":null,"model_name":null,)"
      R"("loras":[],"seed":null,"steps":null,"sampler":null,"cfg_scale":null,"raw_workflow_json":null,)"
      R"("raw_parameters_text":null,"tags":[]},"archive_path":"/c/book.zip","archive_entry":"01.png"})");

  // An archive file has a count and a cover type but no archive_path or archive_entry, so those
  // two keys stay out even though the others appear.
  MediaItem zip = basic_item();
  zip.media_type = MediaType::Archive;
  zip.item_count = 12;
  zip.archive_cover_type = MediaType::Video;
  std::string text = media_item_json(zip);
  EXPECT_NE(text.find(R"("media_type":"archive")"), std::string::npos);
  // Cutting from the metadata key to the end also proves that nothing follows the cover type.
  EXPECT_EQ(text.substr(text.find(R"("metadata")")),
            R"("metadata":null,"item_count":12,"archive_cover_type":"video"})");
}

// JSON has no form for NaN or the infinities, so writing them as numbers would make the text
// unreadable to a parser.
TEST(MediaItemJson, NonFiniteDurationIsNull) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    MediaItem item = basic_item();
    item.duration_seconds = d;
    EXPECT_NE(media_item_json(item).find(R"("duration_seconds":null,)"), std::string::npos) << d;
  }
  EXPECT_EQ(media_items_json({}), "[]");
  // Eight characters are enough to show that the list opens with an array bracket and the first
  // item's object.
  EXPECT_EQ(media_items_json({basic_item(), basic_item()}).substr(0, 8), R"([{"id":")");
}

// Two functions are compared: media_type_from_name accepts any text and falls back to Other, while
// media_type_from_word answers nullopt for a word that does not match exactly.
TEST(MediaTypeColumns, WordsInAnyCaseZipAndEverythingElse) {
  struct Case {
    std::string name;
    MediaType type;
  };
  // Spaces are not trimmed, so " image" is Other. "zip" is a second name for Archive, in any case.
  const std::vector<Case> cases = {
      {"image", MediaType::Image},        {"Image", MediaType::Image},
      {"VIDEO", MediaType::Video},        {"audio", MediaType::Audio},
      {"text", MediaType::Text},          {"archive", MediaType::Archive},
      {"zip", MediaType::Archive},        {"ZiP", MediaType::Archive},
      {"other", MediaType::Other},        {"", MediaType::Other},
      {"movie", MediaType::Other},        {" image", MediaType::Other},
      {"\xC4\xB0MAGE", MediaType::Other},  // U+0130 lower-cases to i and a combining dot
  };
  for (const Case& c : cases) EXPECT_EQ(media_type_from_name(c.name), c.type) << c.name;
  // The page's words are exact.
  EXPECT_EQ(media_type_from_word("Image"), std::nullopt);
  EXPECT_EQ(media_type_from_word("archive"), MediaType::Archive);
}

}  // namespace
}  // namespace lorvane
