// Pictures as image generators write them, at their real size: a few dozen kilobytes of text at the start
// and megabytes of pixel data in the many IDAT chunks that encoders emit. For the probe and analysis
// benchmarks, where small files would hide what reading the pixel data costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvane::fixtures {

// The IDAT chunk size of libpng's and most encoders' default output.
inline constexpr std::size_t kEncoderIdatChunk = 8192;

// A ComfyUI picture: an API prompt of a few dozen weighted tags and a graph of LoRA loaders, and the UI
// workflow with the same nodes, `text_bytes` of text in all; then `pixel_bytes` of IDAT data.
std::string generator_comfyui_png(std::uint32_t seed, std::size_t text_bytes, std::size_t pixel_bytes);

// An SD WebUI picture: a "parameters" text of the usual length (positive and negative prompt and the
// settings line), then `pixel_bytes` of IDAT data.
std::string generator_sd_webui_png(std::uint32_t seed, std::size_t pixel_bytes);

// The `index`-th picture of a generator library: 70 % ComfyUI with 20-60 KB of text, 30 % SD WebUI, each
// with 1-4 MB of pixel data.
std::string generator_png(std::size_t index);
bool is_comfyui_generator_png(std::size_t index);

// Bytes read so far through read(2) and its kin, by the process ("/proc/self/io") or the calling thread
// ("/proc/thread-self/io"): the page cache's and the disk's share of the work. 0 where not readable.
std::uint64_t bytes_read_by(const char* proc_io_path);

}  // namespace lorvane::fixtures
