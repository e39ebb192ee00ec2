// The parsers on complete documents as the generators write them (tests/metadata/fixtures), every field
// checked.
#include <gtest/gtest.h>

#include <string>

#include "metadata/parsers/comfyui_json.h"
#include "metadata/parsers/exif_xmp.h"
#include "metadata/parsers/novelai.h"
#include "metadata/parsers/sdwebui.h"
#include "metadata/parsers_fixture_files.h"
#include "metadata/parsers_test_json.h"

namespace lorvane::metadata {
namespace {

using testing::read_fixture;
using Tags = std::vector<std::string>;

TEST(ParserFixtures, ComfyuiSdxlTextToImagePrompt) {
  EXPECT_EQ(parse_comfyui_json(read_fixture("comfyui_sdxl_t2i_prompt.json")),
            testing::sdxl_t2i_prompt_record());
}

// Shares its expected record with the test above, so a change to that helper affects both forms.
TEST(ParserFixtures, ComfyuiSdxlTextToImageWorkflow) {
  // The workflow form of the same graph gives the same record.
  EXPECT_EQ(parse_comfyui_json(read_fixture("comfyui_sdxl_t2i_workflow.json")),
            testing::sdxl_t2i_prompt_record());
}

TEST(ParserFixtures, ComfyuiGraphWithLorasAndAConcatenation) {
  AiMetadata expected;
  expected.tool_type = "comfyui";
  expected.positive_prompt = "a pixel art castle on a hill, sunset, volumetric light, highly detailed";
  expected.negative_prompt = "blurry, lowres, jpeg artifacts";  // node 7 feeds the negative input alone
  // The folder in front of the file name is part of the expected name.
  expected.model_name = "SDXL/juggernautXL_v9.safetensors";
  // Node 12 repeats the first LoRA's name and is dropped.
  expected.loras = {{"add-detail-xl.safetensors", 0.8f}, {"styles/pixel-art-xl.safetensors", 1.2f}};
  expected.seed = 8675309;  // through the link to the seed node
  expected.steps = 30;
  expected.sampler = "euler_ancestral";
  // 5.5 is exact in binary. The LoRA strengths 0.8 and 1.2 are not, and compare equal only when
  // the parser rounds to the same float as the literals.
  expected.cfg_scale = 5.5f;
  // The longest piece has 28 characters, below the limit of 40, so all four become tags.
  expected.tags = {"a pixel art castle on a hill", "sunset", "volumetric light", "highly detailed"};
  EXPECT_EQ(parse_comfyui_json(read_fixture("comfyui_lora_concat_prompt.json")), expected);
}

TEST(ParserFixtures, SdwebuiParametersWithHiresAndLoraTags) {
  const std::string text = read_fixture("sdwebui_hires_lora_parameters.txt");
  AiMetadata expected;
  expected.tool_type = "sdwebui";
  expected.positive_prompt =
      "masterpiece, best quality, 1girl, solo, silver hair, looking at viewer, cherry blossoms, "
      "<lora:add_detail:0.6>, <lora:animeStyle_v2:0.8>";
  // The weight brackets and the comma inside them stay as written.
  expected.negative_prompt = "(worst quality, low quality:1.4), bad hands, watermark";
  expected.model_name = "anything-v5";
  expected.seed = 1234567890;
  expected.steps = 28;  // not the hires steps
  expected.sampler = "DPM++ 2M";
  expected.cfg_scale = 6.5f;
  // The raw text is the complete file content. The expected LoRA list stays empty: the <lora:...>
  // marks remain in the prompt and do not fill it.
  expected.raw_parameters_text = text;
  // Nine comma-separated pieces give seven tags, because the two <lora:...> pieces are left out.
  expected.tags = {"masterpiece", "best quality",      "1girl",          "solo",
                   "silver hair", "looking at viewer", "cherry blossoms"};
  EXPECT_EQ(parse_sdwebui_parameters(text), expected);
}

TEST(ParserFixtures, NovelaiV3Comment) {
  AiMetadata expected;
  expected.tool_type = "novelai";
  expected.positive_prompt =
      "1girl, solo, {{masterpiece}}, best quality, amazing quality, very aesthetic, absurdres";
  expected.negative_prompt =
      "nsfw, lowres, {bad}, error, fewer, extra, missing, worst quality, jpeg artifacts, bad quality, "
      "watermark, "
      "unfinished, displeasing, chromatic aberration, signature, extra digits, artistic error, username, "
      "scan, "
      "[abstract]";
  // Above 2147483647, so the seed does not fit a signed 32-bit integer.
  expected.seed = 2378541239LL;
  expected.steps = 28;
  expected.sampler = "k_euler_ancestral";
  expected.cfg_scale = 5.0f;
  // The emphasis braces are stripped for the tag, {{masterpiece}} becoming masterpiece, while the
  // positive prompt above keeps them.
  expected.tags = {"1girl",           "solo",           "masterpiece", "best quality",
                   "amazing quality", "very aesthetic", "absurdres"};
  // This parser takes parsed JSON instead of text, hence the extra step through json_of.
  EXPECT_EQ(parse_novelai_json(testing::json_of(read_fixture("novelai_v3_comment.json"))), expected);
}

// The first APP1 segment's payload of a JPEG file: what a JPEG reader hands over as the EXIF blob.
std::string app1_payload(const std::string& jpeg) {
  // EXPECT is used because the ASSERT macros return without a value and so cannot compile in a
  // function that returns a string.
  EXPECT_GE(jpeg.size(), 6u);
  EXPECT_EQ(jpeg.substr(0, 4), "\xff\xd8\xff\xe1");
  // The length is stored high byte first: 0x12 0x34 reads as 0x1234. The casts stop bytes from
  // 0x80 up from being sign-extended where char is signed.
  const std::size_t length = (static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]);
  // The stored length counts its own two bytes, so the payload at offset 6 is two shorter.
  return jpeg.substr(6, length - 2);
}

TEST(ParserFixtures, SdwebuiJpegWithAUtf16UserComment) {
  // The fox emoji lies outside the 16-bit range: in UTF-16 it is the pair D83E DD8A, which the
  // decoder must join into one character to match this UTF-8 text.
  const std::string parameters =
      "a watercolor fox in a snowy forest, \u6c34\u5f69\u753b, snow \U0001F98A\n"
      "Negative prompt: photo, realistic\n"
      "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 3141592653, Size: 768x512, Model hash: 879db523c3, "
      "Model: dreamshaper_8, Version: v1.6.0";
  AiMetadata expected;
  expected.tool_type = "sdwebui";
  expected.positive_prompt = "a watercolor fox in a snowy forest, \u6c34\u5f69\u753b, snow \U0001F98A";
  expected.negative_prompt = "photo, realistic";
  // "Model hash:" comes before "Model:" in the parameters, and its value must not be taken for the
  // name.
  expected.model_name = "dreamshaper_8";
  expected.seed = 3141592653LL;
  expected.steps = 20;
  expected.sampler = "Euler a";
  expected.cfg_scale = 7.0f;
  expected.raw_parameters_text = parameters;  // the decoded comment, not the whole EXIF block
  // The first piece has 34 characters and stays within the limit.
  expected.tags = {"a watercolor fox in a snowy forest", "\u6c34\u5f69\u753b", "snow \U0001F98A"};
  const std::string exif = app1_payload(read_fixture("sdwebui_exif_user_comment_utf16.jpg"));
  EXPECT_EQ(parse_exif_xmp_text(exif, std::nullopt), expected);
}

}  // namespace
}  // namespace lorvane::metadata
