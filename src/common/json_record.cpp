// Typed-record reading over JSON text and parsed values: the two readers, the messages and the shapes.
#include "common/json_record.h"

#include <limits>

#include "common/json_scanner.h"
#include "common/text.h"

namespace lorvane::json {

// Integer kinds convert here and may round, since a double holds integers exactly only up to 2^53.
// By default 9007199254740993 becomes 9007199254740992.
double Number::as_f64() const {
  switch (kind) {
    case Kind::kU64:
      return static_cast<double>(u);
    case Kind::kI64:
      return static_cast<double>(i);
    default:
      return f;
  }
}

// Peeks first and consumes the value only when it is null, so on any other kind the caller can go
// straight on to read the same value. On failure was_null is not set.
Status Reader::read_null_if(bool& was_null) {
  Next next;
  if (Status s = peek(next); !s) return s;
  was_null = next == Next::kNull;
  return was_null ? skip() : Status{};
}

// Messages.

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  text::append_escaped(out, text, text::Escapes::kMessage);
  out.push_back('"');
  return out;
}

std::string describe_number(const Number& number) {
  std::string out;
  switch (number.kind) {
    case Kind::kU64:
      out = "integer `";
      append_u64(out, number.u);
      break;
    case Kind::kI64:
      out = "integer `";
      append_i64(out, number.i);
      break;
    default:
      out = "floating point `";
      // NaN is the one value that differs from itself. It and the infinities are spelled out here,
      // so append_f64 only gets finite numbers.
      if (number.f != number.f) {
        out += "NaN";
      } else if (number.f == std::numeric_limits<double>::infinity()) {
        out += "inf";
      } else if (number.f == -std::numeric_limits<double>::infinity()) {
        out += "-inf";
      } else {
        append_f64(out, number.f);
      }
      break;
  }
  out.push_back('`');
  return out;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::kU64:
      // The braces fill kind, u, i and f in that order, and describe_number reads only the member
      // that kind selects, so the zeros are mere padding.
      return describe_number({Kind::kU64, *value.as_u64(), 0, 0});
    case Kind::kI64:
      return describe_number({Kind::kI64, 0, *value.as_i64(), 0});
    case Kind::kF64:
      return describe_number({Kind::kF64, 0, 0, *value.as_f64()});
    case Kind::kString:
      return describe_string(*value.as_string());
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  // No enumerator reaches this line; it gives the function a return value on every path.
  return "null";
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field_message(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

// The text reader.

namespace {

// Before a value: the ':' of a pending key, white space, and a value must start.
bool start_value(detail::Scanner& s, bool& pending_colon) {
  // The flag is cleared before the colon is read, so the colon is looked for once per key. A peek
  // followed by a read therefore does not demand it twice.
  if (pending_colon) {
    pending_colon = false;
    if (!s.colon()) return false;
  }
  s.skip_ws();
  // Callers dereference s.p right after this function succeeds, so the end of the text has to be
  // ruled out here.
  if (s.p == s.end) return s.fail("EOF while parsing a value", s.end);
  return true;
}

// Reads the value at s.p far enough to name it, then fails with the invalid-type message there.
bool fail_invalid_type(detail::Scanner& s, std::string& scratch, std::string_view expected) {
  std::string found;
  // Needs start_value to have succeeded first. Scalars are parsed in full, so a misspelt literal
  // or broken string yields its syntax error instead of the type message. Arrays and objects are
  // named from their opening bracket alone, and their content is not checked.
  switch (*s.p) {
    case 'n':
      if (!s.literal("null")) return false;
      found = "null";
      break;
    case 't':
      if (!s.literal("true")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!s.literal("false")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string_view text;
      if (!s.string<true>(scratch, text)) return false;
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (*s.p != '-' && (*s.p < '0' || *s.p > '9')) return s.fail_peek("expected value");
      Number n;
      if (!s.number(n)) return false;
      found = describe_number(n);
    }
  }
  return s.fail_here(invalid_type_message(found, expected));
}

}  // namespace

// Runs one operation on a scanner rebuilt from text_ and pos_. Whatever must survive between calls
// (depth_, first_, pending_colon_, scratch_) therefore lives in the reader, not in the scanner.
template <typename F>
Status TextReader::step(F&& f) {
  detail::Scanner s{text_.data(), text_.data() + pos_, text_.data() + text_.size(), {}, nullptr};
  const bool ok = f(s);
  // The position is stored before the result is tested, so a failed call may move the reader too.
  // A failed read can't be assumed to be repeatable.
  pos_ = static_cast<std::size_t>(s.p - s.begin);
  if (!ok) return s.error();
  return {};
}

// Moves past a pending colon and white space but not into the value, so peeking again gives the
// same answer. It judges by the first byte alone: text such as nope is reported as kNull, and the
// error surfaces only when the value is read.
Status TextReader::peek(Next& next) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    switch (*s.p) {
      case 'n':
        next = Next::kNull;
        return true;
      case 't':
      case 'f':
        next = Next::kBool;
        return true;
      case '"':
        next = Next::kString;
        return true;
      case '[':
        next = Next::kArray;
        return true;
      case '{':
        next = Next::kObject;
        return true;
      default:
        if (*s.p == '-' || (*s.p >= '0' && *s.p <= '9')) {
          next = Next::kNumber;
          return true;
        }
        return s.fail_peek("expected value");
    }
  });
}

Status TextReader::read_bool(bool& out, std::string_view expected) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    if (*s.p == 't') {
      // Set before the rest of the word is checked, so out means something only if the call
      // succeeds.
      out = true;
      return s.literal("true");
    }
    if (*s.p == 'f') {
      out = false;
      return s.literal("false");
    }
    return fail_invalid_type(s, scratch_, expected);
  });
}

Status TextReader::read_number(Number& out, std::string_view expected) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    if (*s.p == '-' || (*s.p >= '0' && *s.p <= '9')) return s.number(out);
    return fail_invalid_type(s, scratch_, expected);
  });
}

// The scanner is lent scratch_, which next_key and the type-error path use too. Copy the text
// before calling the reader again, as read_into for std::string does.
Status TextReader::read_string(std::string_view& out, std::string_view expected) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    if (*s.p == '"') return s.string<true>(scratch_, out);
    return fail_invalid_type(s, scratch_, expected);
  });
}

Status TextReader::begin_object(std::string_view expected) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    if (*s.p != '{') return fail_invalid_type(s, scratch_, expected);
    // Checked before the brace is consumed and depth_ raised, so at most kMaxDepth containers are
    // open at once. begin_array shares the same counter.
    if (depth_ >= kMaxDepth) return s.fail_peek("recursion limit exceeded");
    ++s.p;
    ++depth_;
    first_ = true;
    return true;
  });
}

// After more comes back true, the caller must read or skip the value before asking for the next
// key. When more is false, the object is closed and key is left untouched.
Status TextReader::next_key(bool& more, std::string_view& key) {
  return step([&](detail::Scanner& s) {
    if (!s.object_next(first_, more)) return false;
    if (!more) {
      // The enclosing container, if any, holds this object and so is past its first member.
      --depth_;
      first_ = false;
      return true;
    }
    if (!s.string<true>(scratch_, key)) return false;
    // The colon is left for start_value, so a missing one is reported by the call that handles the
    // value, not by this one.
    pending_colon_ = true;
    return true;
  });
}

Status TextReader::begin_array(std::string_view expected) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    if (*s.p != '[') return fail_invalid_type(s, scratch_, expected);
    if (depth_ >= kMaxDepth) return s.fail_peek("recursion limit exceeded");
    ++s.p;
    ++depth_;
    first_ = true;
    return true;
  });
}

// Has no colon to leave pending, but otherwise closes the container as next_key does: one level
// less, and first_ cleared for the parent.
Status TextReader::next_element(bool& more) {
  return step([&](detail::Scanner& s) {
    if (!s.array_next(first_, more)) return false;
    if (!more) {
      --depth_;
      first_ = false;
    }
    return true;
  });
}

// For a caller that has read all the elements it wants and now requires the closing bracket. After
// two elements, [1,2] succeeds, [1,2,] gives "trailing comma" and [1,2,3] gives "trailing
// characters".
Status TextReader::end_array() {
  return step([&](detail::Scanner& s) {
    s.skip_ws();
    if (s.p == s.end) return s.fail("EOF while parsing a list", s.end);
    if (*s.p == ']') {
      ++s.p;
      --depth_;
      first_ = false;
      return true;
    }
    // Stepping over the comma first separates a dangling comma from a surplus element. With first_
    // still set no element came before, so the comma itself is the unexpected character.
    if (*s.p == ',' && !first_) {
      ++s.p;
      s.skip_ws();
      if (s.p < s.end && *s.p == ']') return s.fail_peek("trailing comma");
    }
    return s.fail_peek("trailing characters");
  });
}

Status TextReader::skip() {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    detail::Parser parser(s);
    // The parser is given depth_ rather than zero, so containers already open count towards its
    // nesting too. The null target means that no Value is filled in.
    return parser.value(nullptr, depth_);
  });
}

Status TextReader::raw_value(std::string_view& out) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    // Taken after start_value, so the view leaves out the colon and leading white space. It points
    // into the source text, not scratch_, and the parser still walks the value, so malformed input
    // fails here.
    const char* start = s.p;
    detail::Parser parser(s);
    if (!parser.value(nullptr, depth_)) return false;
    out = std::string_view(start, static_cast<std::size_t>(s.p - start));
    return true;
  });
}

Status TextReader::read_value(Value& out) {
  return step([&](detail::Scanner& s) {
    if (!start_value(s, pending_colon_)) return false;
    detail::Parser parser(s);
    return parser.value(&out, depth_);
  });
}

Status TextReader::invalid_type(std::string_view expected) {
  return step([&](detail::Scanner& s) {
    // Syntax errors come first: the type message is built only once a value is known to start
    // here.
    return start_value(s, pending_colon_) && fail_invalid_type(s, scratch_, expected);
  });
}

Status TextReader::error(std::string message) {
  return step([&](detail::Scanner& s) { return s.fail_here(message); });
}

// White space may follow the last value, but anything else fails, as the second number does in "1
// 2".
Status TextReader::finish() {
  return step([&](detail::Scanner& s) {
    s.skip_ws();
    return s.p == s.end || s.fail_peek("trailing characters");
  });
}

// The value reader.

const Value* ValueReader::take() {
  // Clearing next_ lets each value be consumed once. A second read without a new key or element
  // then reports the end of input instead of returning the same value again.
  const Value* v = next_;
  next_ = nullptr;
  return v;
}

Status ValueReader::peek(Next& next) {
  if (!next_) return make_error("EOF while parsing a value");
  switch (next_->kind()) {
    case Kind::kNull:
      next = Next::kNull;
      break;
    case Kind::kBool:
      next = Next::kBool;
      break;
    case Kind::kU64:
    case Kind::kI64:
    case Kind::kF64:
      next = Next::kNumber;
      break;
    case Kind::kString:
      next = Next::kString;
      break;
    case Kind::kArray:
      next = Next::kArray;
      break;
    case Kind::kObject:
      next = Next::kObject;
      break;
  }
  return {};
}

Status ValueReader::read_bool(bool& out, std::string_view expected) {
  // A null next_ is sent to invalid_type as well, which turns it into the end-of-input message.
  // The other typed reads here rely on the same check.
  if (!next_ || !next_->is_bool()) return invalid_type(expected);
  out = *take()->as_bool();
  return {};
}

Status ValueReader::read_number(Number& out, std::string_view expected) {
  if (!next_ || !next_->is_number()) return invalid_type(expected);
  const Value* v = take();
  out.kind = v->kind();
  if (out.kind == Kind::kU64) out.u = *v->as_u64();
  if (out.kind == Kind::kI64) out.i = *v->as_i64();
  if (out.kind == Kind::kF64) out.f = *v->as_f64();
  return {};
}

Status ValueReader::read_string(std::string_view& out, std::string_view expected) {
  if (!next_ || !next_->is_string()) return invalid_type(expected);
  out = *take()->as_string();
  return {};
}

Status ValueReader::begin_object(std::string_view expected) {
  if (!next_ || !next_->is_object()) return invalid_type(expected);
  // The frame holds the container and the index of its next child. The parent's frame stays below
  // with its index already advanced, so popping this one resumes the parent at its next child.
  stack_.push_back({take(), 0});
  return {};
}

// Valid only while the innermost open container is an object, since the top frame is used
// unchecked. For {"a":1,"b":2} the calls give a, then b, then more = false with the frame popped.
Status ValueReader::next_key(bool& more, std::string_view& key) {
  Frame& frame = stack_.back();
  const std::vector<Member>& members = frame.container->as_object()->members();
  more = frame.index < members.size();
  if (!more) {
    stack_.pop_back();
    return {};
  }
  const Member& m = members[frame.index++];
  key = m.key;
  // Makes the member's value the one that the next read, skip or begin call consumes.
  next_ = &m.value;
  return {};
}

Status ValueReader::begin_array(std::string_view expected) {
  if (!next_ || !next_->is_array()) return invalid_type(expected);
  stack_.push_back({take(), 0});
  return {};
}

Status ValueReader::next_element(bool& more) {
  Frame& frame = stack_.back();
  const Array& elements = *frame.container->as_array();
  more = frame.index < elements.size();
  if (!more) {
    stack_.pop_back();
    return {};
  }
  next_ = &elements[frame.index++];
  return {};
}

Status ValueReader::end_array() {
  const Array& elements = *stack_.back().container->as_array();
  if (stack_.back().index < elements.size()) {
    // Reports the full length, not the surplus: stopping after two of three elements gives
    // "invalid length 3, expected fewer elements in array". The frame stays on the stack in this
    // case.
    return make_error(invalid_length_message(elements.size(), "fewer elements in array"));
  }
  stack_.pop_back();
  return {};
}

Status ValueReader::skip() {
  if (!take()) return make_error("EOF while parsing a value");
  return {};
}

Status ValueReader::read_value(Value& out) {
  const Value* v = take();
  if (!v) return make_error("EOF while parsing a value");
  // Assigns from a const value, so the tree being walked is left as it was.
  out = *v;
  return {};
}

Status ValueReader::invalid_type(std::string_view expected) {
  if (!next_) return make_error("EOF while parsing a value");
  return make_error(invalid_type_message(describe(*take()), expected));
}

Status ValueReader::error(std::string message) {
  return make_error(std::move(message));
}

// The input is an already parsed value, so there is no trailing text to check.
Status ValueReader::finish() {
  return {};
}

// Field readers.

Status read_into(Reader& r, bool& out) {
  return r.read_bool(out, "a boolean");
}

Status read_into(Reader& r, std::string& out) {
  std::string_view text;
  if (Status s = r.read_string(text, "a string"); !s) return s;
  out.assign(text);
  return {};
}

Status read_unsigned(Reader& r, std::uint64_t& out, std::uint64_t min, std::uint64_t max,
                     std::string_view expected) {
  Number n;
  if (Status s = r.read_number(n, expected); !s) return s;
  // A number held as floating point is a type error whatever its value, while an integer outside
  // the limits is a value error.
  if (n.kind == Kind::kF64) return r.error(invalid_type_message(describe_number(n), expected));
  // kI64 is refused without a look at i, and the order of the tests means n.u is compared only for
  // kU64. For a u32, 4294967296 gives "invalid value: integer `4294967296`, expected u32".
  if (n.kind == Kind::kI64 || n.u < min || n.u > max) {
    return r.error(invalid_value_message(describe_number(n), expected));
  }
  out = n.u;
  return {};
}

Status read_signed(Reader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected) {
  Number n;
  if (Status s = r.read_number(n, expected); !s) return s;
  if (n.kind == Kind::kF64) return r.error(invalid_type_message(describe_number(n), expected));
  // An unsigned number is compared with max as unsigned, so a negative max must be ruled out
  // first. With min -10 and max -1, the cast would turn max into 18446744073709551615 and let 5
  // through. Once n.u is known not to exceed max, converting it to signed for the min test loses
  // nothing.
  const bool in_range = n.kind == Kind::kI64 ? n.i >= min && n.i <= max
                                             : max >= 0 && n.u <= static_cast<std::uint64_t>(max) &&
                                                   static_cast<std::int64_t>(n.u) >= min;
  if (!in_range) return r.error(invalid_value_message(describe_number(n), expected));
  out = n.kind == Kind::kI64 ? n.i : static_cast<std::int64_t>(n.u);
  return {};
}

Status read_into(Reader& r, std::uint32_t& out) {
  // Read into a wider local, so out keeps its old value on failure and the range check makes the
  // narrowing below lossless.
  std::uint64_t v = 0;
  if (Status s = read_unsigned(r, v, 0, std::numeric_limits<std::uint32_t>::max(), "u32"); !s) return s;
  out = static_cast<std::uint32_t>(v);
  return {};
}

Status read_into(Reader& r, std::uint64_t& out) {
  return read_unsigned(r, out, 0, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Status read_into(Reader& r, std::int64_t& out) {
  // Unsigned input is accepted up to 9223372036854775807; one more is an invalid value.
  return read_signed(r, out, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "i64");
}

Status read_into(Reader& r, double& out) {
  Number n;
  if (Status s = r.read_number(n, "f64"); !s) return s;
  out = n.as_f64();
  return {};
}

Status read_into(Reader& r, float& out) {
  Number n;
  if (Status s = r.read_number(n, "f32"); !s) return s;
  // Integers narrow directly, as a double step could round twice.
  switch (n.kind) {
    case Kind::kU64:
      // With default rounding, 2^60 + 2^36 + 1 goes up to 2^60 + 2^37 here. By way of double the
      // final 1 is lost, leaving a tie that rounds down to 2^60.
      out = static_cast<float>(n.u);
      break;
    case Kind::kI64:
      out = static_cast<float>(n.i);
      break;
    default:
      out = static_cast<float>(n.f);
      break;
  }
  return {};
}

Status read_into(Reader& r, Value& out) {
  return r.read_value(out);
}

// Record shapes.

Status read_shape(Reader& r, const RecordShape& shape, void* context, ReadFieldFn read_field) {
  // Reads a record either as an object, matching fields by name, or as an array, matching them by
  // position. For each field found, read_field gets its index and must consume exactly that value,
  // or the walk loses its place.
  Next next;
  if (Status s = r.peek(next); !s) return s;
  const auto shapes = static_cast<unsigned>(shape.shapes);
  if (next == Next::kObject && (shapes & static_cast<unsigned>(Shapes::kObject))) {
    if (Status s = r.begin_object(shape.expected); !s) return s;
    // One bit per field index, so the object form works for at most 64 fields; a larger shift
    // would be undefined.
    std::uint64_t seen = 0;
    for (;;) {
      bool more = false;
      std::string_view key;
      if (Status s = r.next_key(more, key); !s) return s;
      if (!more) break;
      std::size_t index = 0;
      while (index < shape.count && shape.fields[index].name != key) ++index;
      if (index == shape.count) {
        // Unknown keys are passed over with their values. They set no bit, so repeating one is not
        // an error.
        if (Status s = r.skip(); !s) return s;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      // Tested before the value is read, so the second a in {"a":1,"a":2} fails without
      // overwriting the first. The key view is still good because the reader has not been called
      // since next_key.
      if (seen & bit) return r.error(duplicate_field_message(key));
      seen |= bit;
      if (Status s = read_field(context, r, index); !s) return s;
    }
    for (std::size_t i = 0; i < shape.count; ++i) {
      // Only kRequired fails here, whereas the array form below fails on anything but kDefault.
      // Fields are checked in shape order, so the first missing one is named, and read_field is
      // never called for an absent field.
      if (shape.fields[i].missing == Missing::kRequired && !(seen & (std::uint64_t{1} << i))) {
        return r.error(missing_field_message(shape.fields[i].name));
      }
    }
    return {};
  }
  if (next == Next::kArray && (shapes & static_cast<unsigned>(Shapes::kArray))) {
    if (Status s = r.begin_array(shape.expected); !s) return s;
    for (std::size_t i = 0; i < shape.count; ++i) {
      bool more = false;
      if (Status s = r.next_element(more); !s) return s;
      if (!more) {
        // The array ended early: the first absent element that has no default is the error.
        for (std::size_t j = i; j < shape.count; ++j) {
          if (shape.fields[j].missing != Missing::kDefault) {
            return r.error(invalid_length_message(j, shape.expected_length));
          }
        }
        // next_element has already closed the array, so end_array must not be called on this path.
        return {};
      }
      if (Status s = read_field(context, r, i); !s) return s;
    }
    // Every field has been read, so any further element is an error.
    return r.end_array();
  }
  // Reached both for a value that is neither object nor array and for a form the shape does not
  // allow.
  return r.invalid_type(shape.expected);
}

}  // namespace lorvane::json
