// The JSON writers: the number forms, the value writers and the compact and indented layouts.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/json.h"
#include "common/text.h"

namespace lorvane::json {

namespace {

// Writes the shortest round-trip digits of v (finite, non-zero) in the program's form: plain decimal
// for decimal exponents in [plain_min, plain_max], else d.ddde+N.
template <typename F>
void append_float(std::string& out, F v, int plain_min, int plain_max) {
  // NaN and the infinities have no JSON form and become null. They must leave here: to_chars would
  // give "nan" or "inf", with no 'e' for the digit loop below to stop at.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // -0.0 compares equal to 0, so only the sign bit tells the two apart.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F, so a float
  // 0.1 yields the single digit 1 and not the digits of its double value.
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  // buf holds [-]d[.ddd]e(+|-)NN.
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[32];
  int n = 0;
  // Drops the point: 1.25e+02 leaves the digits 125, n = 3 and, after the loop below, exponent 2.
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  const bool exp_negative = *p == '-';
  ++p;
  int exponent = 0;
  for (; p < ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (exp_negative) exponent = -exponent;

  if (exponent >= plain_min && exponent <= plain_max) {
    if (exponent >= 0) {
      // 1.5e+03 has two digits but needs four before the point, so zeros fill up to 1500; 1.25e+01
      // splits into 12 and 5.
      const int int_digits = exponent + 1;
      for (int i = 0; i < int_digits; ++i) out.push_back(i < n ? digits[i] : '0');
      out.push_back('.');
      if (n > int_digits) {
        out.append(digits + int_digits, static_cast<std::size_t>(n - int_digits));
      } else {
        // The added zero keeps a whole number in floating point form: 1500.0, not the integer
        // 1500.
        out.push_back('0');
      }
    } else {
      out += "0.";
      // 1.5e-03 takes two zeros after the point, then its digits: 0.0015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exp_negative ? '-' : '+');
  // to_string drops the padding zero of the exponent, so 1.5e-07 comes out as 1.5e-7.
  out += std::to_string(std::abs(exponent));
}

}  // namespace

void append_f64(std::string& out, double value) {
  // 1e15 is written out as 1000000000000000.0 and 1e16 as 1e+16; 0.00001 stays plain and 0.000001
  // becomes 1e-6.
  append_float(out, value, -5, 15);
}

void append_f32(std::string& out, float value) {
  append_float(out, value, -6, 12);
}

void append_u64(std::string& out, std::uint64_t value) {
  // The largest value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, ptr);
}

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  text::append_escaped(out, text, text::Escapes::kJson);
  out.push_back('"');
}

// A value after a key gets no separator, because key() has already placed it. Array elements get
// one here, and a top-level value, with no container open, gets none.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_members_.empty()) separate();
}

// Needs an open container, since it reads the top of the stack. The flag there is false until the
// first member, so the comma comes only before later ones.
void Writer::separate() {
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (style_ == Style::kPretty) {
    out_.push_back('\n');
    out_.append(2 * has_members_.size(), ' ');
  }
}

void Writer::open(char c) {
  // Must come before the push: the separator belongs to the enclosing container, not to the one
  // being opened.
  before_value();
  out_.push_back(c);
  has_members_.push_back(false);
}

void Writer::close(char c) {
  // Read before the pop, which discards it. The indent is then taken from the reduced depth,
  // lining the bracket up with its parent's members; an empty container stays on one line as {} or
  // [].
  const bool had = has_members_.back();
  has_members_.pop_back();
  if (style_ == Style::kPretty && had) {
    out_.push_back('\n');
    out_.append(2 * has_members_.size(), ' ');
  }
  out_.push_back(c);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t n) {
  before_value();
  append_u64(out_, n);
}

void Writer::i64(std::int64_t n) {
  before_value();
  append_i64(out_, n);
}

void Writer::f64(double d) {
  before_value();
  append_f64(out_, d);
}

void Writer::f32(float f) {
  before_value();
  append_f32(out_, f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  // The text goes in as given, neither checked nor indented again, so the caller must pass exactly
  // one complete JSON value.
  out_.append(json_text);
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view k) {
  // Calls separate() and not before_value(), which would take the key for a value. The flag set at
  // the end makes the next value follow the colon directly, so one value must be written before
  // another key.
  separate();
  append_string(out_, k);
  out_.push_back(':');
  if (style_ == Style::kPretty) out_.push_back(' ');
  after_key_ = true;
}

// Nested values recurse through the same calls as outside callers use, so separators and
// indentation need no handling here. The stack depth grows with the nesting of v.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      null();
      break;
    case Kind::kBool:
      boolean(*v.as_bool());
      break;
    case Kind::kU64:
      u64(*v.as_u64());
      break;
    case Kind::kI64:
      i64(*v.as_i64());
      break;
    case Kind::kF64:
      f64(*v.as_f64());
      break;
    case Kind::kString:
      string(*v.as_string());
      break;
    case Kind::kArray:
      begin_array();
      for (const Value& e : *v.as_array()) value(e);
      end_array();
      break;
    case Kind::kObject:
      begin_object();
      for (const Member& m : *v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

void write_value(Writer& w, bool b) {
  w.boolean(b);
}

void write_value(Writer& w, const std::string& s) {
  w.string(s);
}

void write_value(Writer& w, std::string_view s) {
  w.string(s);
}

void write_value(Writer& w, const char* s) {
  w.string(s);
}

void write_value(Writer& w, double d) {
  w.f64(d);
}

void write_value(Writer& w, float f) {
  w.f32(f);
}

void write_value(Writer& w, const Value& v) {
  w.value(v);
}

void append(std::string& out, const Value& value, Style style) {
  // A new writer starts with no container open, so text already in `out` is kept and gets no
  // separator after it.
  Writer w(out, style);
  w.value(value);
}

std::string write(const Value& value, Style style) {
  std::string out;
  append(out, value, style);
  return out;
}

}  // namespace lorvane::json
