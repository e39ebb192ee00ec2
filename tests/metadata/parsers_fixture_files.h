// Reading the parser fixtures of tests/metadata/fixtures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "records/ai_metadata.h"

namespace lorvane::metadata::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(LORVANE_TEST_SOURCE_DIR) + "/metadata/fixtures/" + name;
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What comfyui_sdxl_t2i_prompt.json holds, read as a prompt graph.
inline AiMetadata sdxl_t2i_prompt_record() {
  AiMetadata expected;
  expected.tool_type = "comfyui";
  // Node 7 feeds only the sampler's negative input, so its text is the negative prompt.
  expected.positive_prompt =
      "cinematic photo of a red fox standing in fresh snow, golden hour, shallow depth of field, 85mm";
  expected.negative_prompt = "blurry, lowres, watermark, text";
  expected.model_name = "sd_xl_base_1.0.safetensors";
  expected.seed = 156680208700286LL;
  expected.steps = 25;
  expected.sampler = "dpmpp_2m_sde";
  expected.cfg_scale = 7.0f;
  // The first piece has 51 characters, above the limit of 40.
  expected.tags = {"golden hour", "shallow depth of field", "85mm"};
  return expected;
}

}  // namespace lorvane::metadata::testing
