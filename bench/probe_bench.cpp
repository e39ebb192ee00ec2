// Probing speed over folders of generated files, warm cache, one thread, with the bytes each probe reads:
// generator PNGs at their real size (1-4 MB, the pixel data in 8 KB IDAT chunks, 20-60 KB of prompt and
// workflow text or an SD WebUI parameters text), small ComfyUI PNGs (about 20 KB of text) and JPEGs with
// EXIF, through probe_media_file and read_media_dimensions. The bytes read are the thread's own reads
// (/proc/thread-self/io rchar), so they count what the readers cost the page cache or the disk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "metadata/probe.h"
#include "support/generator_pngs.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace lorvane;

constexpr int kSmallFiles = 2000;
// 100 files of 1-4 MB: some 250 MB, which the page cache keeps after the first pass.
constexpr int kRealSizeFiles = 100;

struct Folder {
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  std::size_t bytes = 0;
};

std::uint64_t thread_bytes_read() {
  return fixtures::bytes_read_by("/proc/thread-self/io");
}

// Made on first use and removed with its files when the program ends.
template <typename Make>
Folder& folder(const char* extension, int files, Make make) {
  static Folder made;
  static const bool filled = [&] {
    for (int i = 0; i < files; ++i) {
      std::string data = make(i);
      made.bytes += data.size();
      made.paths.push_back(made.dir.write("item-" + std::to_string(i) + "." + extension, data));
    }
    for (const auto& path : made.paths)
      benchmark::DoNotOptimize(probe_media_file(path, fixtures::never_usable));
    return true;
  }();
  (void)filled;
  return made;
}

Folder& generator_pngs() {
  return folder("png", kRealSizeFiles,
                [](int i) { return fixtures::generator_png(static_cast<std::size_t>(i)); });
}

Folder& comfyui_pngs() {
  return folder("png", kSmallFiles,
                [](int i) { return fixtures::comfyui_png(832 + i % 64, 1216, 20 * 1024); });
}

Folder& exif_jpegs() {
  return folder("jpg", kSmallFiles, [](int i) { return fixtures::exif_jpeg(1024, 768 + i % 64, 12 * 1024); });
}

template <typename Probe>
void run(benchmark::State& state, Folder& f, Probe probe) {
  std::size_t found = 0;
  const std::uint64_t read_before = thread_bytes_read();
  for (auto _ : state) {
    for (const auto& path : f.paths) found += probe(path);
  }
  const std::uint64_t read = thread_bytes_read() - read_before;
  const double probed = static_cast<double>(state.iterations()) * static_cast<double>(f.paths.size());
  if (found != static_cast<std::size_t>(probed)) state.SkipWithError("a probe found nothing");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.paths.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
  state.counters["files_per_second"] = benchmark::Counter(probed, benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(f.bytes) / static_cast<double>(f.paths.size());
  state.counters["bytes_read_per_file"] = static_cast<double>(read) / probed;
}

bool found_generator_texts(const MediaProbe& probe) {
  return !probe.chunks.empty() && probe.dimensions.is_found();
}

void BM_ProbeGeneratorPng(benchmark::State& state) {
  run(state, generator_pngs(), [](const std::filesystem::path& path) {
    return found_generator_texts(probe_media_file(path, fixtures::never_usable));
  });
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

void BM_DimensionsGeneratorPng(benchmark::State& state) {
  run(state, generator_pngs(),
      [](const std::filesystem::path& path) { return read_media_dimensions(path).is_found(); });
}

void BM_DimensionsComfyUiPng(benchmark::State& state) {
  run(state, comfyui_pngs(),
      [](const std::filesystem::path& path) { return read_media_dimensions(path).is_found(); });
}

void BM_DimensionsExifJpeg(benchmark::State& state) {
  run(state, exif_jpegs(),
      [](const std::filesystem::path& path) { return read_media_dimensions(path).is_found(); });
}

BENCHMARK(BM_ProbeGeneratorPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeComfyUiPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeExifJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimensionsGeneratorPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimensionsComfyUiPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimensionsExifJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
