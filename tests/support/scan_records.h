// Catalog records of files on disk as a folder scan makes them (level 0, no favourite, no metadata).
#pragma once

#include <cstdint>
#include <filesystem>

#include "records/media_item.h"

namespace lorvane::test {

// The record of the file at `path` of `size` bytes, created and modified at `created_at`.
MediaItem scan_record_of_file(const std::filesystem::path& path, std::uint64_t size, std::int64_t created_at);

}  // namespace lorvane::test
