// Reading the parser fixtures of tests/metadata/fixtures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace lorvane::metadata::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(LORVANE_TEST_SOURCE_DIR) + "/metadata/fixtures/" + name;
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lorvane::metadata::testing
