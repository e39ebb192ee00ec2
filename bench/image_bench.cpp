// Cover thumbnails and display copies of generated pictures, one thread: a 3000 x 2000 PNG and JPEG
// into 512-pixel cover thumbnails, a 4000 x 3000 JPEG into its 1920-pixel display copy, and the area
// downscaling alone. Pictures are smooth gradients with a little noise, about what scanned pages hold.
#include <benchmark/benchmark.h>

#include <string>

#include "images/decode.h"
#include "images/resize.h"
#include "images/thumbnails.h"
#include "support/image_fixtures.h"

namespace {

using namespace lorvane::images;

Image page(std::uint32_t width, std::uint32_t height) {
  Image image = fixtures::noise(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width + p[0] % 8);
      p[1] = static_cast<std::uint8_t>(y * 255 / height + p[1] % 8);
      p[2] = static_cast<std::uint8_t>(128 + p[2] % 8);
    }
  }
  return image;
}

const std::string& png_3000() {
  static const std::string bytes = fixtures::png_bytes(page(3000, 2000));
  return bytes;
}
const std::string& jpeg_3000() {
  static const std::string bytes = fixtures::jpeg_bytes(page(3000, 2000));
  return bytes;
}
const std::string& jpeg_4000() {
  static const std::string bytes = fixtures::jpeg_bytes(page(4000, 3000));
  return bytes;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CoverFromPng(benchmark::State& state) {
  const std::string& png = png_3000();  // made before the timing
  for (auto _ : state) benchmark::DoNotOptimize(make_jpeg_thumbnail(png, 512, 75));
  report(state, png.size());
}
BENCHMARK(BM_CoverFromPng)->Unit(benchmark::kMillisecond);

void BM_CoverFromJpeg(benchmark::State& state) {
  const std::string& jpeg = jpeg_3000();
  for (auto _ : state) benchmark::DoNotOptimize(make_jpeg_thumbnail(jpeg, 512, 75));
  report(state, jpeg.size());
}
BENCHMARK(BM_CoverFromJpeg)->Unit(benchmark::kMillisecond);

void BM_DisplayCopy(benchmark::State& state) {
  const std::string& jpeg = jpeg_4000();
  for (auto _ : state) benchmark::DoNotOptimize(jpeg_display_copy(jpeg));
  report(state, jpeg.size());
}
BENCHMARK(BM_DisplayCopy)->Unit(benchmark::kMillisecond);

void BM_DownscaleArea(benchmark::State& state) {
  static const Image source = page(3000, 2000);
  benchmark::DoNotOptimize(source.rgb.data());
  for (auto _ : state) benchmark::DoNotOptimize(downscale_area(source, {512, 341}));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3000 * 2000);
}
BENCHMARK(BM_DownscaleArea)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
