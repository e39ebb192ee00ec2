// Probing speed over folders of generated files, warm cache, one thread: ComfyUI PNGs (about 20 KB of
// prompt and workflow text each) and JPEGs with EXIF, through probe_media_file and read_media_dimensions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "metadata/probe.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace lorvane;

constexpr int kFiles = 2000;

struct Folder {
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  std::size_t bytes = 0;
};

// Made on first use and removed with its files when the program ends.
template <typename Make>
Folder& folder(const char* extension, Make make) {
  static Folder made;
  static const bool filled = [&] {
    for (int i = 0; i < kFiles; ++i) {
      std::string data = make(i);
      made.bytes += data.size();
      made.paths.push_back(made.dir.write("item-" + std::to_string(i) + "." + extension, data));
    }
    for (const auto& path : made.paths) benchmark::DoNotOptimize(probe_media_file(path, fixtures::never_usable));
    return true;
  }();
  (void)filled;
  return made;
}

Folder& comfyui_pngs() {
  return folder("png", [](int i) { return fixtures::comfyui_png(832 + i % 64, 1216, 20 * 1024); });
}

Folder& exif_jpegs() {
  return folder("jpg", [](int i) { return fixtures::exif_jpeg(1024, 768 + i % 64, 12 * 1024); });
}

template <typename Probe>
void run(benchmark::State& state, Folder& f, Probe probe) {
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& path : f.paths) found += probe(path);
  }
  if (found != static_cast<std::size_t>(state.iterations()) * f.paths.size())
    state.SkipWithError("a probe found nothing");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.paths.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * f.paths.size(), benchmark::Counter::kIsRate);
}

void BM_ProbeComfyUiPng(benchmark::State& state) {
  run(state, comfyui_pngs(), [](const std::filesystem::path& path) {
    MediaProbe probe = probe_media_file(path, fixtures::never_usable);
    return probe.chunks.size() == 2 && probe.dimensions.is_found();
  });
}

void BM_ProbeExifJpeg(benchmark::State& state) {
  run(state, exif_jpegs(), [](const std::filesystem::path& path) {
    MediaProbe probe = probe_media_file(path, fixtures::never_usable);
    return probe.exif.has_value() && probe.dimensions.is_found();
  });
}

void BM_DimensionsComfyUiPng(benchmark::State& state) {
  run(state, comfyui_pngs(),
      [](const std::filesystem::path& path) { return read_media_dimensions(path).is_found(); });
}

void BM_DimensionsExifJpeg(benchmark::State& state) {
  run(state, exif_jpegs(),
      [](const std::filesystem::path& path) { return read_media_dimensions(path).is_found(); });
}

BENCHMARK(BM_ProbeComfyUiPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeExifJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimensionsComfyUiPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimensionsExifJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
