// The JSON tokenizer shared by the value parser and the text record reader (internal to src/common).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace lorvane::json::detail {

inline bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// A position in a text and the first failure met there. Failures name the place where reading
// stopped: `at` is one past the last byte read.
struct Scanner {
  const char* begin;
  const char* p;
  const char* end;
  std::string message;
  const char* failed_at = nullptr;

  bool fail(std::string_view text, const char* at) {
    message.assign(text);
    failed_at = at;
    return false;
  }
  // The byte at p was read and refused.
  bool fail_peek(std::string_view text) { return fail(text, p < end ? p + 1 : end); }
  bool fail_here(std::string_view text) { return fail(text, p); }
  // The failure with " at line L column C".
  Error error() const;

  void skip_ws() {
    while (p < end && is_ws(*p)) ++p;
  }

  // p at the first letter of a literal; the rest must follow.
  bool literal(std::string_view word);
  // p at the opening quote. Without escapes `out` views the text, else `scratch`. With kBuild false
  // the string is only validated and `out` is left alone.
  template <bool kBuild>
  bool string(std::string& scratch, std::string_view& out);
  // p at '-' or a digit.
  bool number(Number& out);

  // p inside an object, after '{' or after a member's value. On `more` p is at the key's quote.
  bool object_next(bool& first, bool& more);
  // After a key: the ':' and the white space around it.
  bool colon();
  // p inside an array, after '[' or after an element. On `more` p is at the element.
  bool array_next(bool& first, bool& more);
};

// The parser's working stacks. One set per thread is kept between parses, so that reading document
// after document does not grow them anew each time.
struct ParserScratch {
  std::string text;
  std::vector<Value> values;
  std::vector<Member> members;
  std::vector<std::uint32_t> order;
  bool busy = false;
};

// The recursive value reader over a scanner. With out null the value is only validated (skipping).
class Parser {
 public:
  explicit Parser(Scanner& s);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads the value at p (white space before it allowed); `depth` containers are already open.
  bool value(Value* out, std::uint32_t depth);

 private:
  bool array(Value* out, std::uint32_t depth);
  bool object(Value* out, std::uint32_t depth);

  Scanner& s_;
  ParserScratch* w_;
  std::unique_ptr<ParserScratch> own_;
};

// Sorts members by key (stable) and keeps the last of equal keys.
void sort_members(std::vector<Member>& members);

}  // namespace lorvane::json::detail
