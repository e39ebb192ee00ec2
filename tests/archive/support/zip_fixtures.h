// The archives of tests/archive/fixtures/make_zips.py, written once per test program into a temporary
// folder, and the helpers that read them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/zip_reader.h"

namespace lorvane::archive::zip_fixtures {

// The path of one generated archive ("stored_and_deflate.zip"); the generator runs on the first call,
// and a failure to run it fails the calling test.
std::filesystem::path zip_fixture(std::string_view name);

// The generator's noise: x = x * 1103515245 + 12345 mod 2^31, each byte bits 16..23 of x.
std::string noise(std::size_t length, std::uint32_t seed = 1);

// The reader of a fixture, or a failed test.
ZipReader open_reader(const std::filesystem::path& path);

// The position of the first record whose raw name is `name`; record_count() when there is none.
std::size_t position_of(const ZipReader& reader, std::string_view name);

}  // namespace lorvane::archive::zip_fixtures
