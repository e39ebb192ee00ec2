// Typed records: one pull-reader interface over JSON text or a parsed value, field readers, the record
// shapes (object by name, array by position) with the program's messages, and the record tables that
// read and write a record from one list of its fields.
//
// A record reader is written once against `Reader` and works over both sources. Over text, errors end
// with " at line L column C" and a key given twice fails with "duplicate field `k`"; over a parsed
// value the messages carry no position and each key occurs once already.
//
// Thread-safety: readers are single-threaded cursors; record types are immutable and may be shared.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lorvane::json {

// What the next value is, before it is read.
enum class Next : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// A number as read, class kept: kind is kU64, kI64 or kF64 and only the matching member is meaningful.
struct Number {
  Kind kind = Kind::kU64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  double as_f64() const;
};

// A pull reader over one JSON value. Every call that fails leaves the reader unusable; the caller
// returns the failure as it is. Views handed out (keys, strings) stay valid until the next call.
class Reader {
 public:
  virtual ~Reader() = default;

  // What the next value is; fails on malformed text or at its end.
  virtual Status peek(Next& next) = 0;
  // Scalars. A value of another kind fails with "invalid type: {found}, expected {expected}".
  virtual Status read_bool(bool& out, std::string_view expected) = 0;
  virtual Status read_number(Number& out, std::string_view expected) = 0;
  virtual Status read_string(std::string_view& out, std::string_view expected) = 0;
  // Objects: begin_object, then next_key until `more` is false; after each key the member's value is
  // the next value and must be read or skipped before the next call of next_key.
  virtual Status begin_object(std::string_view expected) = 0;
  virtual Status next_key(bool& more, std::string_view& key) = 0;
  // Arrays: begin_array, then next_element until `more` is false, each element read or skipped.
  virtual Status begin_array(std::string_view expected) = 0;
  virtual Status next_element(bool& more) = 0;
  // Instead of next_element: the array must end here; further elements fail.
  virtual Status end_array() = 0;
  // Reads past the next value, whatever it is.
  virtual Status skip() = 0;
  virtual Status read_value(Value& out) = 0;
  // The failure for a next value that is not what the caller expects; reads the value to name it.
  virtual Status invalid_type(std::string_view expected) = 0;
  // A failure at the current place (text readers add the position).
  virtual Status error(std::string message) = 0;
  // After the top value: nothing but white space may follow ("trailing characters").
  virtual Status finish() = 0;

  // When the next value is null: reads it and sets `was_null`.
  Status read_null_if(bool& was_null);
};

// Reads a JSON text. Strings are validated as UTF-8; nesting is limited to kMaxDepth.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  Status peek(Next& next) override;
  Status read_bool(bool& out, std::string_view expected) override;
  Status read_number(Number& out, std::string_view expected) override;
  Status read_string(std::string_view& out, std::string_view expected) override;
  Status begin_object(std::string_view expected) override;
  Status next_key(bool& more, std::string_view& key) override;
  Status begin_array(std::string_view expected) override;
  Status next_element(bool& more) override;
  Status end_array() override;
  Status skip() override;
  Status read_value(Value& out) override;
  Status invalid_type(std::string_view expected) override;
  Status error(std::string message) override;
  Status finish() override;

  // Skips the next value and hands out its exact text.
  Status raw_value(std::string_view& out);
  // Bytes read so far.
  std::size_t offset() const { return pos_; }

 private:
  // Runs one reading step on a scanner at the current place and keeps where it stopped.
  template <typename F>
  Status step(F&& f);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  // A key has been read and its ':' is still to come.
  bool pending_colon_ = false;
  // The innermost open container has no member yet.
  bool first_ = false;
  std::string scratch_;
};

// Reads an already parsed value; keys come in the object's byte order.
class ValueReader final : public Reader {
 public:
  explicit ValueReader(const Value& root) : next_(&root) {}

  Status peek(Next& next) override;
  Status read_bool(bool& out, std::string_view expected) override;
  Status read_number(Number& out, std::string_view expected) override;
  Status read_string(std::string_view& out, std::string_view expected) override;
  Status begin_object(std::string_view expected) override;
  Status next_key(bool& more, std::string_view& key) override;
  Status begin_array(std::string_view expected) override;
  Status next_element(bool& more) override;
  Status end_array() override;
  Status skip() override;
  Status read_value(Value& out) override;
  Status invalid_type(std::string_view expected) override;
  Status error(std::string message) override;
  Status finish() override;

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* take();

  const Value* next_;
  std::vector<Frame> stack_;
};

// Messages, worded as the reader words them.
// The found value named for messages: null, boolean `true`, integer `5`, floating point `1.5`,
// string "abc", sequence, map.
std::string describe(const Value& value);
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);

// Field readers for the common kinds. Expectations: "a boolean", "a string", "u32", "u64", "i64",
// "f64", "f32", "a sequence".
Status read_into(Reader& r, bool& out);
Status read_into(Reader& r, std::string& out);
Status read_into(Reader& r, std::uint32_t& out);
Status read_into(Reader& r, std::uint64_t& out);
Status read_into(Reader& r, std::int64_t& out);
Status read_into(Reader& r, double& out);  // any number
Status read_into(Reader& r, float& out);   // any number, narrowed
Status read_into(Reader& r, Value& out);   // any value

// An integer within [min, max]; a fraction fails as an invalid type, an integer outside the bounds as
// an invalid value, both naming `expected`.
Status read_unsigned(Reader& r, std::uint64_t& out, std::uint64_t min, std::uint64_t max,
                     std::string_view expected);
Status read_signed(Reader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected);

// null reads as absent; anything else as T.
template <typename T>
Status read_into(Reader& r, std::optional<T>& out) {
  bool was_null = false;
  if (Status s = r.read_null_if(was_null); !s || was_null) {
    if (was_null) out.reset();
    return s;
  }
  if (!out) out.emplace();
  return read_into(r, *out);
}

// An array of T ("a sequence").
template <typename T, typename F>
Status read_list(Reader& r, std::vector<T>& out, F&& read_element) {
  if (Status s = r.begin_array("a sequence"); !s) return s;
  out.clear();
  for (;;) {
    bool more = false;
    if (Status s = r.next_element(more); !s) return s;
    if (!more) return {};
    T& element = out.emplace_back();
    if (Status s = read_element(r, element); !s) return s;
  }
}

template <typename T>
Status read_into(Reader& r, std::vector<T>& out) {
  return read_list(r, out, [](Reader& rr, T& element) { return read_into(rr, element); });
}

// Record shapes.

// What an absent field means. kRequired: "missing field" from an object, "invalid length" from an
// array. kOptional: left untouched when absent from an object, "invalid length" from an array.
// kDefault: left untouched when absent from either.
enum class Missing : std::uint8_t { kRequired, kOptional, kDefault };

// Which shapes a record accepts.
enum class Shapes : std::uint8_t { kObject = 1, kArray = 2, kBoth = 3 };

struct FieldInfo {
  std::string_view name;
  Missing missing;
};

// The part of a record's description that the shape logic needs.
struct RecordShape {
  std::string_view expected;         // "struct AppSettings"
  std::string_view expected_length;  // "struct AppSettings with 22 elements"
  const FieldInfo* fields;
  std::size_t count;  // at most 64
  Shapes shapes;
};

using ReadFieldFn = Status (*)(void* context, Reader& r, std::size_t field);

// The shape logic behind read_record and read_tuple: reads an object (fields by name, unknown keys
// skipped, a repeated key failing, then the missing required fields in declared order) or an array
// (fields by position, then the array's end).
Status read_shape(Reader& r, const RecordShape& shape, void* context, ReadFieldFn read_field);

template <typename T>
struct Field {
  std::string_view name;
  Missing missing;
  Status (*read)(Reader&, T&);
  void (*write)(Writer&, const T&);
};

namespace detail {
template <auto M>
struct MemberOf;
template <typename C, typename F, F C::*M>
struct MemberOf<M> {
  using Class = C;
  static Status read(Reader& r, C& record) { return read_into(r, record.*M); }
  static void write(Writer& w, const C& record) { write_value(w, record.*M); }
};
}  // namespace detail

// A field stored in a data member, read with read_into and written with write_value:
// field<&Settings::theme>("theme", Missing::kDefault).
template <auto M>
Field<typename detail::MemberOf<M>::Class> field(std::string_view name,
                                                 Missing missing = Missing::kOptional) {
  return {name, missing, &detail::MemberOf<M>::read, &detail::MemberOf<M>::write};
}

// A field with its own reader and writer.
template <typename T>
Field<T> field(std::string_view name, Missing missing, Status (*read)(Reader&, T&),
               void (*write)(Writer&, const T&)) {
  return {name, missing, read, write};
}

// A record's description: its type name and fields in declared order (the array shape's order, and the
// key order of the written object).
template <typename T>
class RecordType {
 public:
  RecordType(std::string_view type_name, std::initializer_list<Field<T>> fields,
             Shapes shapes = Shapes::kBoth)
      : expected_("struct " + std::string(type_name)), shapes_(shapes) {
    // Present fields are tracked in a 64-bit set.
    assert(fields.size() <= 64);
    expected_length_ = expected_ + " with " + std::to_string(fields.size()) + " elements";
    for (const Field<T>& f : fields) {
      infos_.push_back({f.name, f.missing});
      readers_.push_back(f.read);
      writers_.push_back(f.write);
    }
  }

  RecordShape shape() const { return {expected_, expected_length_, infos_.data(), infos_.size(), shapes_}; }
  Status read_field(Reader& r, T& record, std::size_t index) const { return readers_[index](r, record); }

  // One object with every field as a member, in declared order.
  void write(Writer& w, const T& record) const {
    w.begin_object();
    for (std::size_t i = 0; i < infos_.size(); ++i) {
      w.key(infos_[i].name);
      writers_[i](w, record);
    }
    w.end_object();
  }

 private:
  std::string expected_;
  std::string expected_length_;
  Shapes shapes_;
  std::vector<FieldInfo> infos_;
  std::vector<Status (*)(Reader&, T&)> readers_;
  std::vector<void (*)(Writer&, const T&)> writers_;
};

// Reads one record. Fields absent from the input keep the values `out` had.
template <typename T>
Status read_record(Reader& r, const RecordType<T>& type, T& out) {
  struct Context {
    const RecordType<T>* type;
    T* out;
  } context{&type, &out};
  const RecordShape shape = type.shape();
  return read_shape(r, shape, &context, [](void* c, Reader& rr, std::size_t index) {
    auto* ctx = static_cast<Context*>(c);
    return ctx->type->read_field(rr, *ctx->out, index);
  });
}

// An array of exactly `size` elements read by position; `read_element(reader, index)`. The
// expectation names the tuple ("a tuple of size 2") in both the type and the length message.
template <typename F>
Status read_tuple(Reader& r, std::size_t size, std::string_view expected, F&& read_element) {
  static constexpr std::size_t kSmall = 8;
  FieldInfo small[kSmall];
  std::vector<FieldInfo> large;
  FieldInfo* fields = small;
  if (size > kSmall) {
    large.resize(size);
    fields = large.data();
  }
  for (std::size_t i = 0; i < size; ++i) fields[i] = {{}, Missing::kRequired};
  const RecordShape shape{expected, expected, fields, size, Shapes::kArray};
  using Fn = std::remove_reference_t<F>;
  return read_shape(r, shape, &read_element,
                    [](void* c, Reader& rr, std::size_t index) { return (*static_cast<Fn*>(c))(rr, index); });
}

// Whole-source helpers: the one value of a text (white space around it) or a parsed value.
template <typename T, typename F>
Result<T> from_text(std::string_view text, F&& read, T out = T{}) {
  TextReader r(text);
  Status s = read(r, out);
  if (s) s = r.finish();
  if (!s) return std::move(s).take_error();
  return out;
}

template <typename T, typename F>
Result<T> from_value(const Value& value, F&& read, T out = T{}) {
  ValueReader r(value);
  Status s = read(r, out);
  if (!s) return std::move(s).take_error();
  return out;
}

// The same with read_into for T (found by argument-dependent lookup for the caller's records).
template <typename T>
Result<T> from_text(std::string_view text) {
  return from_text<T>(text, [](Reader& r, T& out) { return read_into(r, out); });
}

template <typename T>
Result<T> from_value(const Value& value) {
  return from_value<T>(value, [](Reader& r, T& out) { return read_into(r, out); });
}

}  // namespace lorvane::json
