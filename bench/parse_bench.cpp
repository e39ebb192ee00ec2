// Conversion speed of ai_metadata_from_probe on one thread over realistic probes: ComfyUI pictures with a
// prompt graph and a UI workflow of about 50 KB, SD WebUI parameters and NovelAI comments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/from_probe.h"

namespace {

using lorvane::ChunkKind;
using lorvane::ChunkSource;
using lorvane::MediaProbe;
using lorvane::TextChunk;

// Spreads the local numbers 1 to 10 of a stage over ids that do not clash between stages: stage 2,
// node 3 becomes 43. Nodes and links both go through here but are numbered apart, so a node 21 and
// a link 21 can exist together. The step of 20 must stay above the highest local number.
std::string id(int stage, int node) {
  return std::to_string(stage * 20 + node);
}

// One text-to-image pipeline with a LoRA, a hires pass and a save node, as a prompt graph fragment and
// as UI workflow nodes and links. With `linked_text` the encoders read their texts from a node the graph
// does not hold (a custom text node that only runs in the editor), so the UI workflow has to be read too.
struct Stage {
  // Comma-separated members without the outer braces or brackets, so that comfyui_probe can join
  // several stages and wrap them once.
  std::string graph;
  std::string nodes;
  std::string links;
};

Stage make_stage(int s, bool linked_text) {
  // Both prompts are pasted into JSON without escaping, so they must hold no quotes, backslashes
  // or line breaks.
  const std::string positive =
      "masterpiece, best quality, 1girl, solo, long silver hair, looking at viewer, cherry blossoms, "
      "\xe6\xa1\x9c\xe3\x81\xae\xe6\x9c\xa8, soft light, (detailed background:1.2), depth of field";
  const std::string negative = "lowres, bad anatomy, bad hands, text, error, worst quality, watermark";
  // Either a link to output 0 of a missing node or the quoted text itself. The ids 998 and 999
  // cannot meet a real node: they leave 18 and 19 when divided by 20, while the nodes of a stage
  // leave 1 to 9.
  const std::string positive_input = linked_text ? "[\"999\", 0]" : "\"" + positive + "\"";
  const std::string negative_input = linked_text ? "[\"998\", 0]" : "\"" + negative + "\"";
  Stage st;
  // The chain runs from checkpoint 1 through LoRA 2 to the encoders 3 and 4, which meet the empty
  // latent 5 in sampler 6; then come decoding 7, upscaling 8 and saving 9. Keys and link targets
  // go through id, so in stage 1 the sampler is "26" and takes its model from "22". The seed grows
  // with the stage, so no two stages share one.
  st.graph =
      "\"" + id(s, 1) +
      "\": {\"inputs\": {\"ckpt_name\": \"sdxl/animagine-xl-3.1.safetensors\"}, "
      "\"class_type\": \"CheckpointLoaderSimple\", \"_meta\": {\"title\": \"Load Checkpoint\"}}, \"" +
      id(s, 2) +
      "\": {\"inputs\": {\"lora_name\": \"style_v2.safetensors\", \"strength_model\": 0.8, "
      "\"strength_clip\": 0.8, \"model\": [\"" +
      id(s, 1) + "\", 0], \"clip\": [\"" + id(s, 1) +
      "\", 1]}, \"class_type\": \"LoraLoader\", \"_meta\": {\"title\": \"Load LoRA\"}}, \"" + id(s, 3) +
      "\": {\"inputs\": {\"text\": " + positive_input + ", \"clip\": [\"" + id(s, 2) +
      "\", 1]}, \"class_type\": \"CLIPTextEncode\", \"_meta\": {\"title\": \"Positive\"}}, \"" + id(s, 4) +
      "\": {\"inputs\": {\"text\": " + negative_input + ", \"clip\": [\"" + id(s, 2) +
      "\", 1]}, \"class_type\": \"CLIPTextEncode\", \"_meta\": {\"title\": \"Negative\"}}, \"" + id(s, 5) +
      "\": {\"inputs\": {\"width\": 832, \"height\": 1216, \"batch_size\": 1}, \"class_type\": "
      "\"EmptyLatentImage\", \"_meta\": {\"title\": \"Empty Latent Image\"}}, \"" +
      id(s, 6) + "\": {\"inputs\": {\"seed\": " + std::to_string(156680208700286LL + s) +
      ", \"steps\": 28, \"cfg\": 7.0, \"sampler_name\": \"euler_ancestral\", \"scheduler\": \"karras\", "
      "\"denoise\": 1.0, \"model\": [\"" +
      id(s, 2) + "\", 0], \"positive\": [\"" + id(s, 3) + "\", 0], \"negative\": [\"" + id(s, 4) +
      "\", 0], \"latent_image\": [\"" + id(s, 5) +
      "\", 0]}, \"class_type\": \"KSampler\", \"_meta\": {\"title\": \"KSampler\"}}, \"" + id(s, 7) +
      "\": {\"inputs\": {\"samples\": [\"" + id(s, 6) + "\", 0], \"vae\": [\"" + id(s, 1) +
      "\", 2]}, \"class_type\": \"VAEDecode\", \"_meta\": {\"title\": \"VAE Decode\"}}, \"" + id(s, 8) +
      "\": {\"inputs\": {\"upscale_model\": \"4x-UltraSharp.pth\", \"image\": [\"" + id(s, 7) +
      "\", 0]}, \"class_type\": \"ImageUpscaleWithModel\", \"_meta\": {\"title\": \"Upscale\"}}, \"" +
      id(s, 9) + "\": {\"inputs\": {\"filename_prefix\": \"ComfyUI\", \"images\": [\"" + id(s, 8) +
      "\", 0]}, \"class_type\": \"SaveImage\", \"_meta\": {\"title\": \"Save Image\"}}";

  // Writes one editor node. The inputs, outputs and widgets arrive as finished JSON lists without
  // brackets, and an empty string gives an empty array. Positions put each stage on its own row:
  // stage 2, node 3 lies at [300, 600].
  const auto node = [&](int n, const std::string& type, const std::string& inputs, const std::string& outputs,
                        const std::string& widgets) {
    return "{\"id\": " + id(s, n) + ", \"type\": \"" + type + "\", \"pos\": [" + std::to_string(100 * n) +
           ", " + std::to_string(300 * s) +
           "], \"size\": {\"0\": 315, \"1\": 98}, \"flags\": {}, \"order\": " + std::to_string(n) +
           ", \"mode\": 0, \"inputs\": [" + inputs + "], \"outputs\": [" + outputs +
           "], \"properties\": {\"Node name for S&R\": \"" + type + "\"}, \"widgets_values\": [" + widgets +
           "]}";
  };
  // The link argument is the number local to the stage; id turns it into the one used in the links
  // table, so both sides have to use the same local numbers.
  const auto in = [&](const std::string& name, const std::string& type, int link) {
    return "{\"name\": \"" + name + "\", \"type\": \"" + type + "\", \"link\": " + id(s, link) + "}";
  };
  const auto out = [&](const std::string& name, const std::string& type, int link) {
    return "{\"name\": \"" + name + "\", \"type\": \"" + type + "\", \"links\": [" + id(s, link) +
           "], \"slot_index\": 0, \"shape\": 3}";
  };
  const std::string q = "\"";
  // Widget values have no names and are told apart by position. The texts stand here in full even
  // with linked_text, which is what makes the workflow worth reading in that case. The sampler's
  // list has "randomize" after the seed, a value without a counterpart in the prompt graph, so the
  // steps come third here although they follow the seed directly there. Seed and settings
  // otherwise agree with the graph.
  st.nodes =
      node(1, "CheckpointLoaderSimple", "", out("MODEL", "MODEL", 1) + ", " + out("CLIP", "CLIP", 2),
           q + "sdxl/animagine-xl-3.1.safetensors" + q) +
      ", " +
      node(2, "LoraLoader", in("model", "MODEL", 1) + ", " + in("clip", "CLIP", 2),
           out("MODEL", "MODEL", 3) + ", " + out("CLIP", "CLIP", 4), q + "style_v2.safetensors\", 0.8, 0.8") +
      ", " +
      node(3, "CLIPTextEncode", in("clip", "CLIP", 4), out("CONDITIONING", "CONDITIONING", 5),
           q + positive + q) +
      ", " +
      node(4, "CLIPTextEncode", in("clip", "CLIP", 4), out("CONDITIONING", "CONDITIONING", 6),
           q + negative + q) +
      ", " + node(5, "EmptyLatentImage", "", out("LATENT", "LATENT", 7), "832, 1216, 1") + ", " +
      node(6, "KSampler",
           in("model", "MODEL", 3) + ", " + in("positive", "CONDITIONING", 5) + ", " +
               in("negative", "CONDITIONING", 6) + ", " + in("latent_image", "LATENT", 7),
           out("LATENT", "LATENT", 8),
           std::to_string(156680208700286LL + s) +
               ", \"randomize\", 28, 7, \"euler_ancestral\", \"karras\", 1") +
      ", " + node(7, "VAEDecode", in("samples", "LATENT", 8), out("IMAGE", "IMAGE", 9), "") + ", " +
      node(8, "ImageUpscaleWithModel", in("image", "IMAGE", 9), out("IMAGE", "IMAGE", 10), "") + ", " +
      node(9, "SaveImage", in("images", "IMAGE", 10), "", "\"ComfyUI\"");
  // A row holds link id, source node, source slot, target node, target slot and type. In stage 1,
  // link(3, 2, 6, 0, "MODEL") gives [23, 22, 0, 26, 0, "MODEL"]: the LoRA's model going into the
  // sampler's first input.
  const auto link = [&](int l, int from, int to, int slot, const std::string& type) {
    return "[" + id(s, l) + ", " + id(s, from) + ", 0, " + id(s, to) + ", " + std::to_string(slot) + ", \"" +
           type + "\"]";
  };
  st.links = link(1, 1, 2, 0, "MODEL") + ", " + link(2, 1, 2, 1, "CLIP") + ", " + link(3, 2, 6, 0, "MODEL") +
             ", " + link(4, 2, 3, 0, "CLIP") + ", " + link(5, 3, 6, 1, "CONDITIONING") + ", " +
             link(6, 4, 6, 2, "CONDITIONING") + ", " + link(7, 5, 6, 3, "LATENT") + ", " +
             link(8, 6, 7, 0, "LATENT") + ", " + link(9, 7, 8, 0, "IMAGE") + ", " +
             link(10, 8, 9, 0, "IMAGE");
  return st;
}

// A ComfyUI picture's two chunks: stages are added until prompt and workflow hold about `target` bytes.
MediaProbe comfyui_probe(std::size_t target, bool linked_text) {
  std::string graph;
  std::string nodes;
  std::string links;
  // The three texts are measured together before each stage, so the probe overshoots the target by
  // less than one stage plus the wrapping added below. A target of 0 gives an empty graph and
  // workflow.
  for (int s = 0; graph.size() + nodes.size() + links.size() < target; ++s) {
    const Stage st = make_stage(s, linked_text);
    graph += (s ? ", " : "") + st.graph;
    nodes += (s ? ", " : "") + st.nodes;
    links += (s ? ", " : "") + st.links;
  }
  MediaProbe probe;
  // The outer braces are added here, after the last stage, which turns the fragments into one
  // valid document.
  probe.chunks.push_back(TextChunk{"{" + graph + "}", ChunkKind::PromptJson, ChunkSource::PngText});
  probe.chunks.push_back(TextChunk{
      "{\"last_node_id\": 999, \"last_link_id\": 999, \"nodes\": [" + nodes + "], \"links\": [" + links +
          "], \"groups\": [], \"config\": {}, \"extra\": {\"ds\": {\"scale\": 1, "
          "\"offset\": [0, 0]}}, \"version\": 0.4}",
      ChunkKind::WorkflowJson, ChunkSource::PngText});
  return probe;
}

MediaProbe sdwebui_probe() {
  MediaProbe probe;
  // One text in three parts: the prompt, a line with the negative prompt, and a line of settings.
  // The value of Lora hashes is quoted because it holds commas and colons of its own, so splitting
  // that line at every comma would cut it apart.
  probe.chunks.push_back(TextChunk{
      "masterpiece, best quality, 1girl, solo, silver hair, looking at viewer, cherry blossoms, "
      "<lora:add_detail:0.6>, <lora:animeStyle_v2:0.8>\n"
      "Negative prompt: (worst quality, low quality:1.4), bad hands, watermark\n"
      "Steps: 28, Sampler: DPM++ 2M, Schedule type: Karras, CFG scale: 6.5, Seed: 1234567890, Size: 512x768, "
      "Model hash: 7f96a1a9ca, Model: anything-v5, VAE hash: 735e4c3a44, VAE: kl-f8-anime2.ckpt, Denoising "
      "strength: 0.45, Clip skip: 2, Hires upscale: 2, Hires steps: 15, Hires upscaler: R-ESRGAN 4x+ "
      "Anime6B, "
      "Lora hashes: \"add_detail: 7c6bad76eb54, animeStyle_v2: 0a1b2c3d4e5f\", Version: v1.9.4",
      ChunkKind::ParametersText, ChunkSource::PngText});
  return probe;
}

MediaProbe novelai_probe() {
  MediaProbe probe;
  // A short plain text comes ahead of the comment, so the conversion gets two chunks for this
  // picture.
  probe.chunks.push_back(TextChunk{"NovelAI", ChunkKind::PlainText, ChunkSource::PngText});
  // The adjacent raw literals join into one JSON object on a single line. The braces around words
  // inside the prompts are part of the strings, not JSON structure.
  probe.chunks.push_back(TextChunk{
      R"({"prompt": "1girl, solo, {{masterpiece}}, best quality, amazing quality, very aesthetic, absurdres", )"
      R"("steps": 28, "height": 1216, "width": 832, "scale": 5.0, "uncond_scale": 0.0, "cfg_rescale": 0.0, )"
      R"("seed": 2378541239, "n_samples": 1, "noise_schedule": "native", "sampler": "k_euler_ancestral", )"
      R"("controlnet_strength": 1.0, "dynamic_thresholding": false, "sm": false, "sm_dyn": false, )"
      R"("uc": "nsfw, lowres, {bad}, error, fewer, extra, missing, worst quality, jpeg artifacts, bad quality, )"
      R"(watermark, unfinished, displeasing, chromatic aberration, signature, extra digits", "version": 1})",
      ChunkKind::CommentText, ChunkSource::PngText});
  return probe;
}

// Counts the chunk texts alone, which are the bytes that the reported throughput refers to.
std::size_t probe_bytes(const MediaProbe& probe) {
  std::size_t n = 0;
  for (const TextChunk& c : probe.chunks) n += c.text.size();
  return n;
}

// Each conversion takes its probe over, as the analysis does; the copies are made outside the timing.
void run(benchmark::State& state, const std::vector<MediaProbe>& mix) {
  // Pausing and resuming the timer has a cost of its own; converting 64 copies of the mix per
  // round spreads it thin.
  constexpr std::size_t kBatch = 64;
  std::size_t bytes_per_round = 0;
  for (const MediaProbe& p : mix) bytes_per_round += probe_bytes(p);
  std::vector<MediaProbe> batch;
  std::int64_t documents = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The last round moved its probes away, so new copies are needed. Clearing inside the pause
    // keeps the destruction of what is left of them out of the time, and the vector keeps its
    // capacity for the next filling.
    batch.clear();
    for (std::size_t i = 0; i < kBatch; ++i) batch.insert(batch.end(), mix.begin(), mix.end());
    state.ResumeTiming();
    // The result is a temporary that dies at the end of the statement, so its destruction is timed
    // along with the conversion.
    for (MediaProbe& probe : batch)
      benchmark::DoNotOptimize(lorvane::ai_metadata_from_probe(std::move(probe)));
    // A document is one probe: BM_Mix has five in its mix and so adds 320 per round.
    documents += static_cast<std::int64_t>(kBatch * mix.size());
    bytes += static_cast<std::int64_t>(kBatch * bytes_per_round);
  }
  state.SetItemsProcessed(documents);
  state.SetBytesProcessed(bytes);
  // Mean text size of a document in the mix, not the size of a round.
  state.counters["doc_bytes"] = static_cast<double>(bytes_per_round) / static_cast<double>(mix.size());
}

// The probes are built as arguments, before run starts its loop, so generating them is not timed.
void BM_ComfyuiGraphAndWorkflow(benchmark::State& state) {
  run(state, {comfyui_probe(50'000, false)});
}
// The same pipeline with the encoder texts linked to missing nodes; set against
// BM_ComfyuiGraphAndWorkflow it shows what reading the workflow adds.
void BM_ComfyuiWorkflowNeeded(benchmark::State& state) {
  run(state, {comfyui_probe(50'000, true)});
}
void BM_SdwebuiParameters(benchmark::State& state) {
  run(state, {sdwebui_probe()});
}
void BM_NovelaiComment(benchmark::State& state) {
  run(state, {novelai_probe()});
}
// Two of the five documents are ComfyUI pictures, but they hold nearly all the bytes, so bytes per
// second mostly follows them while items per second counts each kind alike.
void BM_Mix(benchmark::State& state) {
  run(state, {comfyui_probe(50'000, false), comfyui_probe(50'000, true), sdwebui_probe(), sdwebui_probe(),
              novelai_probe()});
}

// The time shown is for a whole round, not for one document: 64 conversions here and 320 in
// BM_Mix. Items per second is the figure to compare between them.
BENCHMARK(BM_ComfyuiGraphAndWorkflow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComfyuiWorkflowNeeded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdwebuiParameters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NovelaiComment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mix)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
