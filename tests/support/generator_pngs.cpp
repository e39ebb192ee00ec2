// Generator pictures at their real size.
#include "support/generator_pngs.h"

#include <fstream>
#include <iterator>

#include "support/media_fixtures.h"

namespace lorvane::fixtures {
namespace {

// Builds PNG files shaped like the output of two picture generators, with prompt text and pixel
// data of chosen sizes. Everything follows from the seed or index, so the same index gives the
// same text and sizes on each run. generator_png picks the kind and the sizes, the two builders
// write the text chunks ahead of the pixel data, and tag_prompt supplies the wording.
constexpr const char* kTags[] = {
    "masterpiece",    "best quality",  "1girl",           "solo",           "long hair", "looking at viewer",
    "smile",          "outdoors",      "cherry blossoms", "school uniform", "blue sky",  "wind",
    "depth of field", "detailed eyes", "soft lighting",   "from side",      "petals",    "ribbon",
    "upper body",     "spring"};

// `count` tags chosen by the seed, some of them weighted as people write them.
std::string tag_prompt(std::uint32_t seed, std::uint32_t count) {
  std::string prompt;
  for (std::uint32_t t = 0; t < count; ++t) {
    if (t != 0) prompt += ", ";
    // There are 20 tags and 7 shares no factor with 20, so steps of 7 visit each tag once before
    // repeating, as long as the sum does not wrap.
    const char* tag = kTags[(seed + t * 7) % std::size(kTags)];
    // Every ninth tag from the fifth on gets a weight from 1.1 to 1.9. With seed 0, t = 4 gives
    // tag 28 % 20 = 8 and weight 4 % 9 + 1 = 5: "(cherry blossoms:1.5)".
    if (t % 9 == 4) {
      prompt += "(" + std::string(tag) + ":1." + std::to_string((seed + t) % 9 + 1) + ")";
    } else {
      prompt += tag;
    }
  }
  return prompt;
}

}  // namespace

std::string generator_comfyui_png(std::uint32_t seed, std::size_t text_bytes, std::size_t pixel_bytes) {
  std::string graph = api_prompt_json(tag_prompt(seed, 36) + ", seed " + std::to_string(seed));
  std::string nodes;
  // The bulk of the text is in the graph itself: LoRA loaders with their notes, in both the API prompt
  // and the workflow.
  for (std::uint32_t n = 100; graph.size() + nodes.size() < text_bytes; ++n) {
    const std::string id = std::to_string(n);
    // Goes in before the graph's closing brace, with a leading comma because other nodes come
    // before it. The size check counts graph and nodes but not the base workflow, and the last
    // round may overshoot `text_bytes`.
    graph.insert(graph.size() - 1,
                 ",\"" + id + "\":{\"inputs\":{\"lora_name\":\"style_" + std::to_string(seed % 97) + "_" +
                     id + ".safetensors\",\"strength_model\":0.8,\"strength_clip\":1.0," +
                     "\"model\":[\"4\",0],\"clip\":[\"4\",1]},\"class_type\":\"LoraLoader\"," +
                     "\"_meta\":{\"title\":\"Load LoRA " + id + "\"}}");
    // Each loader takes link n in and gives link n + 1 out, so in the workflow they form a chain.
    // Node 100 sits at 3700 % 2000 = 1700 and 5300 % 1500 = 800.
    nodes += ",{\"id\":" + id + ",\"type\":\"LoraLoader\",\"pos\":[" + std::to_string(n * 37 % 2000) + "," +
             std::to_string(n * 53 % 1500) + "],\"size\":[315,126],\"flags\":{},\"order\":" + id +
             ",\"mode\":0,\"inputs\":[{\"name\":\"model\",\"type\":\"MODEL\",\"link\":" + id +
             "}],\"outputs\":[{\"name\":\"MODEL\",\"type\":\"MODEL\",\"links\":[" + std::to_string(n + 1) +
             "],\"slot_index\":0}],\"properties\":{\"Node name for S&R\":\"LoraLoader\"},"
             "\"widgets_values\":[\"style_" +
             id + ".safetensors\",0.8,1]}";
  }
  std::string workflow = ui_workflow_json();
  // Adds the loaders at the end of the node list, just before its closing bracket. The base
  // workflow must contain this exact text, or insert throws.
  workflow.insert(workflow.find("],\"links\""), nodes);
  return PngBuilder()
      .ihdr(1024, 1024 + seed % 512)
      .text("prompt", graph)
      .text("workflow", workflow)
      .idat_chunks(pixel_bytes, kEncoderIdatChunk)
      .iend()
      .bytes();
}

std::string generator_sd_webui_png(std::uint32_t seed, std::size_t pixel_bytes) {
  const std::string s = std::to_string(seed);
  // The style number, seed % 53, appears in the prompt and again in the LoRA hashes and must agree
  // in both. The size 512x768 with an upscale of 2 matches the 1024x1536 picture header below.
  std::string parameters =
      tag_prompt(seed, 40) + ", <lora:detail_tweaker:0.6>, <lora:style_" + std::to_string(seed % 53) +
      ":0.8>\nNegative prompt: " + tag_prompt(seed + 3, 4) +
      ", (worst quality, low quality:1.4), lowres, bad anatomy, bad hands, text, error, "
      "missing fingers, extra digit, fewer digits, cropped, jpeg artifacts, signature, "
      "watermark, username, blurry, easynegative, ng_deepnegative_v1_75t\n"
      "Steps: 28, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: " +
      s +
      ", Size: 512x768, Model hash: 879db523c3, Model: dreamshaper_8, VAE hash: 735e4c3a44, "
      "VAE: vae-ft-mse-840000-ema-pruned.safetensors, Denoising strength: 0.45, Clip skip: 2, "
      "Hires upscale: 2, Hires steps: 14, Hires upscaler: 4x-UltraSharp, "
      "Lora hashes: \"detail_tweaker: 4a2b6c8d1e3f, style_" +
      std::to_string(seed % 53) +
      ": 9f8e7d6c5b4a\", TI hashes: \"easynegative: c74b4e810b03\", Version: v1.7.0";
  return PngBuilder()
      .ihdr(1024, 1536)
      .text("parameters", parameters)
      .idat_chunks(pixel_bytes, kEncoderIdatChunk)
      .iend()
      .bytes();
}

bool is_comfyui_generator_png(std::size_t index) {
  // Seven of every ten indexes, those ending in 0 to 6, are of the ComfyUI kind.
  return index % 10 < 7;
}

std::string generator_png(std::size_t index) {
  // The product is cut to 32 bits. As the multiplier is odd, indexes below 2^32 all get different
  // seeds, and neighbours land far apart.
  const std::uint32_t seed = static_cast<std::uint32_t>(index * 2654435761u);
  // From 1 MiB up to just under 4 MiB of pixel data; index 1 gives 1048576 + 2587057 = 3635633
  // bytes.
  const std::size_t pixels = (1u << 20) + seed % (3u << 20);
  if (is_comfyui_generator_png(index)) return generator_comfyui_png(seed, 20000 + seed % 40000, pixels);
  return generator_sd_webui_png(seed, pixels);
}

std::uint64_t bytes_read_by(const char* proc_io_path) {
  std::ifstream io(proc_io_path);
  std::string key;
  std::uint64_t value = 0;
  // Reads pairs of key and number until "rchar:" turns up. A file that cannot be opened or lacks
  // the key gives 0, the same as a true count of zero.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace lorvane::fixtures
