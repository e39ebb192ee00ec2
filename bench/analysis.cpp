// Background analysis from level 0 to level 2/3 on a generated library: items per second, the time split
// between reading, parsing and writing, and the latency of a catalog command issued meanwhile.
//
// The library is a realistic mix: 40 % ComfyUI PNGs with 20-60 KB of graph and workflow text, 30 % SD WebUI
// PNGs, 20 % JPEGs with EXIF, 10 % others (WebP, MP4, GIF). It is written once into a temporary folder,
// catalogued at level 0 by the scan writer, then read once so that the page cache is warm.
//
// The AI pass reads and parses each sub-batch while the worker sleeps after the one before, so its read
// and parse times overlap the pauses; its write time and the pauses are on the worker thread alone.
//
// Flags: --files=N (50000), --dir=PATH (the system's temporary folder), --profile=single|low|mid|high (mid).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_progress.h"
#include "analysis/metadata_worker.h"
#include "app/program.h"
#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "commands/dispatcher.h"
#include "common/json.h"
#include "shell/settings_file.h"
#include "shell/data_dir.h"
#include "support/call_command.h"
#include "support/media_fixtures.h"
#include "support/scan_records.h"
#include "support/temp_dir.h"

namespace lorvane {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t files = 50000;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string profile = "mid";
};

// Hears the end of analysis: the phase-0 progress event.
class EndWatcher : public platform::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    if (name != analysis::kScanProgressEvent) return;
    if (payload.find("\"phase\":0,") == std::string_view::npos) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

std::string sd_webui_png(std::uint32_t seed) {
  return fixtures::PngBuilder()
      .ihdr(512 + seed % 512, 768)
      .text("parameters", "portrait of a knight, detailed armour, " + std::to_string(seed) +
                              "\nNegative prompt: blurry, lowres\nSteps: 28, Sampler: DPM++ 2M Karras, CFG scale: 7, "
                              "Seed: " + std::to_string(seed) + ", Size: 512x768, Model: dreamshaper_8")
      .idat(4096)
      .iend()
      .bytes();
}

// A ComfyUI picture as people's files have them: a prompt of a few dozen tags, and the bulk of the
// 20-60 KB of text in the graph itself, as LoRA loaders and notes in both the API prompt and the workflow.
std::string comfyui_png(std::uint32_t seed, std::size_t text_bytes) {
  static constexpr const char* kTags[] = {"masterpiece", "best quality", "1girl", "solo", "long hair",
                                          "looking at viewer", "smile", "outdoors", "cherry blossoms",
                                          "school uniform", "blue sky", "wind", "depth of field", "detailed eyes",
                                          "soft lighting", "from side", "petals", "ribbon", "upper body", "spring"};
  std::string prompt;
  for (std::uint32_t t = 0; t < 36; ++t) {
    if (t != 0) prompt += ", ";
    prompt += kTags[(seed + t * 7) % std::size(kTags)];
    if (t % 9 == 4) prompt += ":1." + std::to_string((seed + t) % 9 + 1);
  }
  prompt += ", seed " + std::to_string(seed);

  std::string graph = fixtures::api_prompt_json(prompt);
  std::string nodes;
  for (std::uint32_t n = 100; graph.size() + nodes.size() < text_bytes; ++n) {
    const std::string id = std::to_string(n);
    graph.insert(graph.size() - 1, ",\"" + id + "\":{\"inputs\":{\"lora_name\":\"style_" + std::to_string(seed % 97) +
                                       "_" + id + ".safetensors\",\"strength_model\":0.8,\"strength_clip\":1.0," +
                                       "\"model\":[\"4\",0],\"clip\":[\"4\",1]},\"class_type\":\"LoraLoader\"," +
                                       "\"_meta\":{\"title\":\"Load LoRA " + id + "\"}}");
    nodes += ",{\"id\":" + id + ",\"type\":\"LoraLoader\",\"pos\":[" + std::to_string(n * 37 % 2000) + "," +
             std::to_string(n * 53 % 1500) + "],\"size\":[315,126],\"flags\":{},\"order\":" + id +
             ",\"mode\":0,\"inputs\":[{\"name\":\"model\",\"type\":\"MODEL\",\"link\":" + id +
             "}],\"outputs\":[{\"name\":\"MODEL\",\"type\":\"MODEL\",\"links\":[" + std::to_string(n + 1) +
             "],\"slot_index\":0}],\"properties\":{\"Node name for S&R\":\"LoraLoader\"},"
             "\"widgets_values\":[\"style_" + id + ".safetensors\",0.8,1]}";
  }
  std::string workflow = fixtures::ui_workflow_json();
  workflow.insert(workflow.find("],\"links\""), nodes);
  return fixtures::PngBuilder()
      .ihdr(1024, 1024)
      .text("prompt", graph)
      .text("workflow", workflow)
      .idat(2048)
      .iend()
      .bytes();
}

// The i-th file of the mix: its name and bytes.
std::pair<std::string, std::string> library_file(std::size_t i) {
  const std::size_t kind = i % 10;
  const std::uint32_t seed = static_cast<std::uint32_t>(i * 2654435761u);
  if (kind < 4) return {"comfy_" + std::to_string(i) + ".png", comfyui_png(seed, 20000 + seed % 40000)};
  if (kind < 7) return {"webui_" + std::to_string(i) + ".png", sd_webui_png(seed)};
  if (kind < 9) return {"photo_" + std::to_string(i) + ".jpg", fixtures::exif_jpeg(1600, 1200, 2000)};
  switch (i % 3) {
    case 0:
      return {"still_" + std::to_string(i) + ".webp", fixtures::WebpBuilder().vp8l(800, 600).bytes()};
    case 1:
      return {"clip_" + std::to_string(i) + ".mp4",
              fixtures::box("ftyp", std::string("isom\0\0\0\0isom", 12)) +
                  fixtures::moov(fixtures::trak(fixtures::tkhd(0, 1280, 720)))};
    default:
      return {"anim_" + std::to_string(i) + ".gif", fixtures::gif_header(320, 240) + std::string(2048, '\0')};
  }
}

double seconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

int run(const Options& options) {
  test::TempDir root(options.dir);
  const std::filesystem::path data = root / "data";
  std::filesystem::create_directories(data);
  {
    std::ofstream settings(shell::settings_path(data));
    settings << "{\"analysis_io_profile\": \"" << options.profile << "\"}";
  }

  // The library, 1000 files per folder.
  std::vector<MediaItem> records;
  records.reserve(options.files);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < options.files; ++i) {
    const std::filesystem::path folder = root / "media" / ("set" + std::to_string(i / 1000));
    if (i % 1000 == 0) std::filesystem::create_directories(folder);
    auto [name, contents] = library_file(i);
    const std::filesystem::path path = folder / name;
    test::write_file(path, contents);
    bytes += contents.size();
    records.push_back(test::scan_record_of_file(path, contents.size(), 1700000000 + static_cast<std::int64_t>(i)));
  }

  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(data);
  if (!db) {
    std::fprintf(stderr, "catalog: %s\n", db.error().c_str());
    return 1;
  }
  catalog::enter_bulk_mode(**db);
  for (std::size_t first = 0; first < records.size(); first += 5000) {
    std::vector<MediaItem> chunk(records.begin() + first, records.begin() + std::min(records.size(), first + 5000));
    if (Status written = catalog::bulk_upsert_items(**db, chunk); !written) {
      std::fprintf(stderr, "scan writer: %s\n", written.error().c_str());
      return 1;
    }
  }
  catalog::end_bulk_mode(**db);
  // Warm page cache: every file read once.
  std::string buffer;
  for (const MediaItem& item : records) buffer = test::read_file(item.path);

  EndWatcher events;
  commands::AppState state;
  state.data_dir = data;
  state.db = *db;
  state.events = &events;
  state.worker = std::make_shared<analysis::MetadataWorker>();
  commands::CommandTable table = app::build_command_table();
  commands::Dispatcher dispatcher(table, state);

  const Clock::time_point start = Clock::now();
  state.worker->start(commands::AppHandle(&state), state.db);
  state.worker->request_analysis();

  // A catalog command every 20 ms while the analysis runs.
  std::vector<double> latencies_ms;
  std::thread prober([&] {
    std::size_t n = 0;
    while (!events.ended()) {
      const std::string args = "{\"id\":\"" + records[(n++ * 7919) % records.size()].id + "\"}";
      const Clock::time_point asked = Clock::now();
      commands::Reply reply = test::call_command(dispatcher, "get_item_path", args);
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      if (reply.is_error()) std::fprintf(stderr, "get_item_path: %s\n", reply.body().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  events.wait();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  prober.join();

  std::uint64_t analysed = 0;
  {
    auto conn = state.db->conn().lock();
    analysed = conn->query_value<std::uint64_t>("SELECT COUNT(*) FROM items WHERE has_metadata >= 2").value_or(0);
  }
  analysis::PassTimes& times = state.worker->pass_times();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    return latencies_ms.empty() ? 0.0 : latencies_ms[static_cast<std::size_t>(p * (latencies_ms.size() - 1))];
  };
  std::printf("files %zu (%.0f MB), profile %s, analysed to level 2/3: %llu\n", options.files, bytes / 1e6,
              options.profile.c_str(), static_cast<unsigned long long>(analysed));
  std::printf("level 0 -> 2/3: %.2f s, %.0f items/s\n", elapsed, options.files / elapsed);
  std::printf("basic pass: read %.2f s, write %.2f s\n", seconds(times.basic_read_ns), seconds(times.basic_write_ns));
  std::printf("AI pass:    read %.2f s, parse %.2f s, write %.2f s\n", seconds(times.ai_read_ns),
              seconds(times.ai_parse_ns), seconds(times.ai_write_ns));
  std::printf("worker's pauses between chunks, sub-batches and runs: %.2f s\n", seconds(times.slept_ns));
  std::printf("get_item_path during analysis: %zu calls, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", latencies_ms.size(),
              percentile(0.5), percentile(0.99), latencies_ms.empty() ? 0.0 : latencies_ms.back());
  state.worker.reset();
  return 0;
}

}  // namespace
}  // namespace lorvane

int main(int argc, char** argv) {
  lorvane::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) options.files = std::stoul(std::string(arg.substr(8)));
    if (arg.rfind("--dir=", 0) == 0) options.dir = std::string(arg.substr(6));
    if (arg.rfind("--profile=", 0) == 0) options.profile = std::string(arg.substr(10));
  }
  return lorvane::run(options);
}
