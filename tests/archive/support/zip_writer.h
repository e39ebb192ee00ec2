// Archives written by the tests themselves, for cases that need many entries, chosen picture headers or
// an archive rewritten while it is open. Stored or deflated entries, no extra fields, below 4 GiB in all;
// no ZIP64 record, so that more than 65,535 entries are counted wrapped in 16 bits, as such writers do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::archive::zip_writer {

struct Entry {
  std::string name;
  std::string bytes;
  // The DOS date and time words: 2020-01-01 00:00:00 unless given; date 0 is no valid date.
  std::uint16_t dos_date = 0x5021;
  std::uint16_t dos_time = 0;
  // General-purpose flags besides UTF-8 names: 0x0001 marks the entry encrypted.
  std::uint16_t flags = 0;
  // Zero bytes after `bytes`, left as a hole in the file: an entry of a GiB takes no room on disk.
  std::uint64_t zeros = 0;
  // Deflated instead of stored, the zeros included: a GiB of them takes about a MiB, and is written in
  // a fraction of the time deflating them would take.
  bool deflated = false;
};

// Writes the archive to `path`, replacing any file there (in place, not by rename, as an editor might).
void write_zip(const std::filesystem::path& path, const std::vector<Entry>& entries);

// The first bytes of a PNG of that size: enough for its header to be read.
std::string png_header(std::uint32_t width, std::uint32_t height, std::size_t total_size = 64);

// Moves the file's last-write time by `seconds`, keeping its bytes.
void touch(const std::filesystem::path& path, int seconds = 10);

}  // namespace lorvane::archive::zip_writer
