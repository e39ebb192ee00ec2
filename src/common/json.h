// JSON values, the strict reader that builds them and the writers with the program's number forms.
//
// Thread-safety: values are plain data (safe to share for reading); parse and the writers keep no state.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace lorvane::json {

class Value;
struct Member;
namespace detail {
class Parser;
}

// The kinds of value. Integers keep their class: kU64 for every integer from 0 up, kI64 only for
// negative ones, kF64 for numbers with a fraction or exponent, "-0" and integers out of range.
enum class Kind : std::uint8_t { kNull, kBool, kU64, kI64, kF64, kString, kArray, kObject };

using Array = std::vector<Value>;

// An object: members sorted by the byte order of their keys, each key once. Walks follow that order
// (key "10" before "2"), and so does writing.
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;
  // These and the walks are defined below Member: clang instantiates a vector's members where they are
  // used, and they need the element type complete.
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  // Sorts the members by key; of equal keys the later one stays.
  explicit Object(std::vector<Member> members);
  Object(std::initializer_list<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets the member, replacing the value of an existing key; keeps the order.
  Value& insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const std::vector<Member>& members() const { return members_; }

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class detail::Parser;
  std::vector<Member> members_;
};

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  // A non-negative integer is stored as kU64 so that equal numbers have one class.
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I n)
  noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        v_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kU64 || kind() == Kind::kI64 || kind() == Kind::kF64; }
  // An integer of either class (kU64 or kI64); never a float, not even 2.0.
  bool is_integer() const { return kind() == Kind::kU64 || kind() == Kind::kI64; }
  bool is_u64() const { return kind() == Kind::kU64; }
  bool is_i64() const { return kind() == Kind::kI64; }
  bool is_f64() const { return kind() == Kind::kF64; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  std::optional<bool> as_bool() const;
  // An integer from 0 to 2^64 - 1.
  std::optional<std::uint64_t> as_u64() const;
  // An integer from -2^63 to 2^63 - 1.
  std::optional<std::int64_t> as_i64() const;
  // Any number, integers converted.
  std::optional<double> as_f64() const;
  std::optional<std::string_view> as_string() const;
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // The member of an object, or null when this is no object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The element of an array, or null when this is no array or the index is past its end.
  const Value* at(std::size_t index) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  friend class detail::Parser;

  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member& a, const Member& b) = default;
};

inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;

inline std::size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}
inline Object::const_iterator Object::begin() const {
  return members_.begin();
}
inline Object::const_iterator Object::end() const {
  return members_.end();
}
inline Object::iterator Object::begin() {
  return members_.begin();
}
inline Object::iterator Object::end() {
  return members_.end();
}

// Nesting deeper than this fails ("recursion limit exceeded"); exactly this deep is accepted.
inline constexpr std::uint32_t kMaxDepth = 128;

// Reads one JSON text: one value with white space (space, tab, LF, CR) around it. A failure is the
// message followed by " at line L column C" (L from 1, C the bytes read on that line where reading
// stopped).
Result<Value> parse(std::string_view text);

// Reads one value after leading white space and stops after it; `consumed` is the number of bytes
// read. For JSON that sits at the start of a longer text.
Result<Value> parse_prefix(std::string_view text, std::size_t& consumed);

// Writing. Compact has no spaces and no line breaks; pretty puts each member and element on a line of
// its own, indented by two spaces per level, with "key": value, "[]" and "{}" for empty containers and
// no line break at the end.
enum class Style : std::uint8_t { kCompact, kPretty };

std::string write(const Value& value, Style style = Style::kCompact);
void append(std::string& out, const Value& value, Style style = Style::kCompact);

// The pieces, for writers of records with fixed field order.
void append_string(std::string& out, std::string_view text);  // quoted and escaped
// The shortest text that reads back as the same double: plain decimal with at least one digit after
// the point when 1e-5 <= |v| < 1e16 (and for zero), else "d.ddde+N" / "de-N"; NaN and infinities
// as null.
void append_f64(std::string& out, double value);
// As append_f64 for the shortest text that reads back as the same float; plain when 1e-6 <= |v| < 1e13.
void append_f32(std::string& out, float value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// A streaming writer into a text. The caller keeps the calls balanced; keys only inside objects.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::kCompact) : out_(out), style_(style) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);
  void f32(float f);
  void string(std::string_view s);
  void value(const Value& v);
  // Pre-formed JSON text written as one value, unchanged.
  void raw(std::string_view json_text);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // A member: its key, then its value by write_value.
  template <typename T>
  void member(std::string_view k, const T& v);

 private:
  void before_value();
  // The comma and, indented, the line break before a member or element.
  void separate();
  void open(char c);
  void close(char c);

  std::string& out_;
  Style style_;
  // One entry per open container: whether it has members yet.
  std::vector<bool> has_members_;
  bool after_key_ = false;
};

// Value writers for the common kinds, the counterparts of the record readers' read_into: a record's
// own writer is found beside its type by argument-dependent lookup. Integers keep their sign class,
// double and float take their own shortest forms, an absent optional is null, a vector an array.
void write_value(Writer& w, bool b);
void write_value(Writer& w, const std::string& s);
void write_value(Writer& w, std::string_view s);
void write_value(Writer& w, const char* s);  // else a literal would convert to bool
void write_value(Writer& w, double d);
void write_value(Writer& w, float f);
void write_value(Writer& w, const Value& v);

template <std::unsigned_integral I>
requires(!std::same_as<I, bool>) void write_value(Writer& w, I n) {
  w.u64(n);
}

template <std::signed_integral I>
void write_value(Writer& w, I n) {
  w.i64(n);
}

template <typename T>
void write_value(Writer& w, const std::optional<T>& v);
template <typename T>
void write_value(Writer& w, const std::vector<T>& list);

template <typename T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <typename T>
void write_value(Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const T& element : list) write_value(w, element);
  w.end_array();
}

template <typename T>
void Writer::member(std::string_view k, const T& v) {
  key(k);
  write_value(*this, v);
}

// The compact text of one value as write_value writes it.
template <typename T>
std::string to_text(const T& value) {
  std::string text;
  Writer w(text);
  write_value(w, value);
  return text;
}

}  // namespace lorvane::json
