// JSON values and objects: accessors and the byte-ordered member map.
#include "common/json.h"

#include <algorithm>
#include <limits>

#include "common/json_scanner.h"

namespace lorvane::json {

namespace {

// Binary search for the first member whose key is not below `key`, comparing bytes as unsigned. It
// relies on the members being sorted.
std::vector<Member>::const_iterator lower_bound(const std::vector<Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

}  // namespace

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  detail::sort_members(members_);
}

// An initializer list exposes its elements as const, so the members are copied here rather than
// moved.
Object::Object(std::initializer_list<Member> members) : members_(members) {
  detail::sort_members(members_);
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound(members_, key);
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

Value* Object::find(std::string_view key) {
  // Casting const away is sound because this overload runs on a non-const Object, whose members
  // are not const either.
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::insert_or_assign(std::string key, Value value) {
  // The search yields a const_iterator; its distance from the start gives the mutable iterator
  // that the assignment below needs.
  auto pos = members_.begin() + (lower_bound(members_, key) - members_.cbegin());
  if (pos != members_.end() && pos->key == key) {
    pos->value = std::move(value);
    return pos->value;
  }
  // `pos` is the first larger key or the end, so the order holds: "b" put into {"a", "c"} lands at
  // index 1. Inserting can invalidate pointers that find returned earlier.
  return members_.insert(pos, Member{std::move(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
  auto pos = members_.begin() + (lower_bound(members_, key) - members_.cbegin());
  if (pos == members_.end() || pos->key != key) return false;
  members_.erase(pos);
  return true;
}

bool operator==(const Object& a, const Object& b) {
  // With sorted, unique keys an element-wise comparison is enough, whatever order the members were
  // added in.
  return a.members_ == b.members_;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v_)) {
    // From 2^63 up the value has no signed form, so the answer is nullopt rather than a wrapped
    // negative number.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
  }
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::kU64:
      // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::kI64:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::kF64:
      return std::get<double>(v_);
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> Value::as_string() const {
  // The view points into this Value's own string and dangles once the Value is changed or
  // destroyed.
  if (const std::string* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

Value* Value::find(std::string_view key) {
  Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

const Value* Value::at(std::size_t index) const {
  const Array* a = as_array();
  return a && index < a->size() ? &(*a)[index] : nullptr;
}

}  // namespace lorvane::json
