// JSON values for the parser tests, read from literal texts.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "common/json.h"

namespace lorvane::metadata::testing {

// The value of a JSON text the test itself wrote; a typo in it fails the test rather than passing silently.
inline json::Value json_of(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << value.error() << "\n" << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

}  // namespace lorvane::metadata::testing
