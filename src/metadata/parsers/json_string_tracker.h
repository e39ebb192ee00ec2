// Byte-by-byte scanning of JSON text that has not been parsed: where its string literals are.
#pragma once

namespace lorvane::metadata {

// Follows string literals through a scan, escaped quotation marks included. Multi-byte UTF-8 characters
// can be fed byte by byte: none of their bytes is a quotation mark or a back-slash.
class JsonStringTracker {
 public:
  // Feeds the next byte; true when it belongs to a string literal (its quotation marks included).
  bool feed(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return true;
    }
    if (c == '"') {
      in_string_ = true;
      return true;
    }
    return false;
  }

  bool in_string() const { return in_string_; }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace lorvane::metadata
