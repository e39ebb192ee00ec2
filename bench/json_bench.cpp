// Reading speed of the JSON module on a ComfyUI-style prompt graph of about 200 KB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/json_record.h"

namespace {

using lorvane::json::Value;

// A prompt graph as ComfyUI writes it: nodes keyed "1".."N", each with class_type, inputs (literals
// and links such as ["5",0]) and _meta; long prompts with Japanese text and emoji among them.
std::string make_graph(std::size_t target_bytes) {
  // Indexed by id % 7, so the order has to match the cases of the switch below: id 7 picks entry
  // 0, KSampler, and gets the sampler inputs of case 0.
  static const char* const kClasses[] = {"KSampler",        "CLIPTextEncode", "CheckpointLoaderSimple",
                                         "LoraLoader",      "VAEDecode",      "SaveImage",
                                         "EmptyLatentImage"};
  // Stored already escaped for JSON: the text holds a backslash before each inner quote, so it can
  // be pasted between quotes as it is. The Japanese text and the emoji are raw UTF-8 bytes.
  const std::string prompt =
      "masterpiece, best quality, 1girl, solo, long hair, looking at viewer, smile, \\\"cinematic\\\" "
      "lighting, "
      "\xe6\xa1\x9c\xe3\x81\xae\xe6\x9c\xa8\xe3\x81\xae\xe4\xb8\x8b\xe3\x81\xa7, "
      "\xe5\xa4\x95\xe6\x97\xa5 \xf0\x9f\x8c\xb8, (detailed background:1.2), <lora:style_v2:0.8>, ";
  std::string out = "{";
  std::size_t id = 1;
  // The size is tested before a node is added, so the result passes the target by at most one node
  // and the closing brace.
  while (out.size() < target_bytes) {
    if (id > 1) out += ",";
    const std::string key = std::to_string(id);
    const char* cls = kClasses[id % 7];
    out += "\"" + key + "\":{\"inputs\":{";
    switch (id % 7) {
      case 0:
        // Links go forward to the next four ids. Near the end of the graph these can name nodes
        // that were not written, which does no harm here because walk looks at links without
        // following them.
        out += "\"seed\":" + std::to_string(156680208700286ULL + id) +
               ",\"steps\":28,\"cfg\":7.5,\"sampler_name\":\"euler_ancestral\",\"scheduler\":\"karras\","
               "\"denoise\":1.0,\"model\":[\"" +
               std::to_string(id + 1) + "\",0],\"positive\":[\"" + std::to_string(id + 2) +
               "\",0],\"negative\":[\"" + std::to_string(id + 3) + "\",0],\"latent_image\":[\"" +
               std::to_string(id + 4) + "\",0]";
        break;
      case 1:
        out +=
            "\"text\":\"" + prompt + prompt + prompt + "\",\"clip\":[\"" + std::to_string(id + 1) + "\",1]";
        break;
      case 2:
        out += "\"ckpt_name\":\"sdxl/animagine-xl-3.1.safetensors\"";
        break;
      case 3:
        out +=
            "\"lora_name\":\"style_v2.safetensors\",\"strength_model\":0.8,\"strength_clip\":-0.25,"
            "\"model\":[\"" +
            std::to_string(id + 1) + "\",0],\"clip\":[\"" + std::to_string(id + 1) + "\",1]";
        break;
      case 4:
        // The vae link is fixed to node 2, which is a CheckpointLoaderSimple because 2 % 7 is 2.
        out += "\"samples\":[\"" + std::to_string(id + 1) + "\",0],\"vae\":[\"2\",2]";
        break;
      case 5:
        out += "\"filename_prefix\":\"ComfyUI\",\"images\":[\"" + std::to_string(id + 1) + "\",0]";
        break;
      default:
        out += "\"width\":832,\"height\":1216,\"batch_size\":1";
        break;
    }
    out +=
        "},\"class_type\":\"" + std::string(cls) + "\",\"_meta\":{\"title\":\"" + cls + " #" + key + "\"}}";
    ++id;
  }
  out += "}";
  return out;
}

// Built on the first call and kept. The benchmarks call it before their loops, so the building is
// not timed.
const std::string& graph() {
  static const std::string g = make_graph(200 * 1024);
  return g;
}

// What a parser does with the graph: every node in key order, its class and each input looked at.
std::uint64_t walk(const Value& root) {
  std::uint64_t seen = 0;
  // Dereferenced without a check: the root must be an object, which is what make_graph writes.
  for (const auto& node : *root.as_object()) {
    const Value* cls = node.value.find("class_type");
    if (cls && cls->as_string()) seen += cls->as_string()->size();
    const Value* inputs = node.value.find("inputs");
    if (!inputs || !inputs->is_object()) continue;
    for (const auto& input : *inputs->as_object()) {
      const Value& v = input.value;
      // Literals are tried first, so what reaches the last test is an array. A link such as
      // ["5",0] is known by its string at index 0.
      if (const auto s = v.as_string()) {
        seen += s->size();
      } else if (const auto n = v.as_f64()) {
        seen += static_cast<std::uint64_t>(*n != 0);
      } else if (const Value* link = v.at(0); link && link->as_string()) {
        seen += 1;  // a link
      }
    }
  }
  return seen;
}

// Each round's value is destroyed at the end of the loop body, so the time includes freeing the
// tree as well as building and walking it.
void BM_ParseAndWalk(benchmark::State& state) {
  const std::string& text = graph();
  for (auto _ : state) {
    lorvane::Result<Value> v = lorvane::json::parse(text);
    if (!v.ok()) {
      state.SkipWithError(v.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(walk(*v));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndWalk);

// The same parse without the walk; the gap to BM_ParseAndWalk is the cost of the lookups.
void BM_Parse(benchmark::State& state) {
  const std::string& text = graph();
  for (auto _ : state) {
    lorvane::Result<Value> v = lorvane::json::parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse);

// Validating without building values, as the record readers do for unknown keys.
void BM_Skip(benchmark::State& state) {
  const std::string& text = graph();
  for (auto _ : state) {
    // A new reader each round, so that every skip starts at the first byte.
    lorvane::json::TextReader r(text);
    lorvane::Status s = r.skip();
    benchmark::DoNotOptimize(s.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Skip);

void BM_WriteCompact(benchmark::State& state) {
  // Parsed once ahead of the loop, which leaves the writing alone to be timed.
  const Value v = *lorvane::json::parse(graph());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = lorvane::json::write(v);
    // Throughput counts the bytes written, which may differ from the length of the source text.
    // The value does not change, so the last round's size holds for every round.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact);

}  // namespace

BENCHMARK_MAIN();
