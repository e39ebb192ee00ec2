// The strict JSON reader: tokens, strings with UTF-8 validation, number classes and the value builder.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json_scanner.h"
#include "common/text.h"

namespace lorvane::json {
namespace detail {
namespace {

// One in every byte: multiplying by it repeats a byte value across the word, and subtracting it
// takes one from each byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the 8 bytes ends a plain ASCII run inside a string: a quote, a backslash, a control
// character or a byte of a multi-byte sequence.
inline bool has_special(std::uint64_t x) {
  // Subtracting 0x20 sets the top bit of a byte below it: 0x0A becomes 0xEA, while 'A' (0x41)
  // becomes 0x21. `~x` drops bytes whose top bit was already set; the return line tests those
  // separately.
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x;
  // XOR turns a byte equal to the sought character into zero, and only a zero byte underflows to a
  // set top bit in the subtractions below.
  const std::uint64_t q = x ^ (kOnes * '"');
  const std::uint64_t b = x ^ (kOnes * '\\');
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t backslash = (b - kOnes) & ~b;
  // A borrow can run out of a matching byte and falsely mark the byte above it. The answer for the
  // whole word is still right, since that takes a real match lower down, but the bits must not be
  // used to locate the match.
  return ((below_space | quote | backslash) & kHighs) | (x & kHighs);
}

// Skips plain ASCII string bytes up to the first quote, backslash, control character or byte of a
// multi-byte sequence (or to the end).
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Only whole 16-byte blocks are loaded, so nothing past `end` is read. What remains is left to
  // the 8-byte loop and then to the caller.
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, both control characters and bytes from 0x80 up are below 0x20.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                         _mm_cmplt_epi8(x, space));
    const int mask = _mm_movemask_epi8(special);
    // Bit i of the mask stands for byte i, so the count of trailing zeros is the offset of the
    // first special byte.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t x;
    // memcpy makes the load valid at any alignment.
    std::memcpy(&x, p, 8);
    // The word is known to hold a special byte but not where, so `p` stays at its start. The
    // caller must therefore accept ordinary bytes at the returned position, as it must for a tail
    // shorter than 8 bytes.
    if (has_special(x)) break;
    p += 8;
  }
  return p;
}

// Byte order of two keys; keys are short, so a plain loop beats a call to memcmp.
inline int compare_keys(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 16) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // Compared as unsigned, because char may be signed: a key starting with 0xC3 must sort after
      // "z". Object::find searches with std::string_view's order, which is the same, so the two
      // have to agree.
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  // When one key is a prefix of the other, the shorter comes first: "a" before "ab".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0 when it is not one:
// overlong forms, surrogates and code points above U+10FFFF are refused.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  // Checks the bound before reading, so a sequence cut off by the end of the text is refused
  // without reading past it.
  auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out since they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // After 0xE0 a second byte below 0xA0 would encode a code point under U+0800, which fits in
    // two bytes.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    // After 0xED a second byte from 0xA0 up would encode a surrogate: ED A0 80 would be U+D800.
    if (c == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // The first check refuses overlong forms of code points under U+10000, the next one code
    // points above U+10FFFF.
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

// Finds line and column by rescanning the text from its start, so successful reads pay nothing for
// tracking positions. Uses the recorded failure position, or the current one if none was recorded.
// The column counts the bytes before that position, so a failure recorded at `p + 1` includes the
// offending byte: for "nulx" it is column 4.
Error Scanner::error() const {
  const char* at = failed_at ? failed_at : p;
  const char* line_start = begin;
  std::size_t line = 1;
  for (const char* q = begin; q < at; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return make_error(message + " at line " + std::to_string(line) + " column " +
                    std::to_string(static_cast<std::size_t>(at - line_start)));
}

// The caller has already matched the first character, so it is skipped and comparison starts at
// index 1. What follows the word is not examined: in "nullx" the word is accepted and the "x" is
// left to whoever reads next.
bool Scanner::literal(std::string_view word) {
  ++p;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (p == end) return fail("EOF while parsing a value", end);
    if (*p != word[i]) return fail("expected ident", p + 1);
    ++p;
  }
  return true;
}

// Reads a string from its opening quote to past the closing one. With kBuild, `out` receives the
// decoded text; without it the same validation runs but nothing is stored and `out` is left alone.
// `run` marks the start of the bytes not yet copied to `scratch`.
template <bool kBuild>
bool Scanner::string(std::string& scratch, std::string_view& out) {
  ++p;  // the opening quote
  const char* run = p;
  bool escaped = false;
  if constexpr (kBuild) scratch.clear();
  for (;;) {
    p = skip_plain(p, end);
    if (p == end) return fail("EOF while parsing a string", end);
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if constexpr (kBuild) {
        if (escaped) {
          // After an escape the text lives in `scratch`, so `out` is valid only until the next
          // string is read into the same buffer.
          scratch.append(run, p);
          out = scratch;
        } else {
          // Without escapes the source bytes are the text, so `out` views them directly and
          // nothing is copied.
          out = std::string_view(run, static_cast<std::size_t>(p - run));
        }
      }
      ++p;
      return true;
    }
    if (c >= 0x80) {
      // Text in other scripts comes in runs of multi-byte sequences: take the whole run here.
      do {
        const int n = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                    reinterpret_cast<const unsigned char*>(end));
        if (n == 0) return fail("invalid unicode code point", p + 1);
        p += n;
      } while (p < end && static_cast<unsigned char>(*p) >= 0x80);
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", p + 1);
    // An ordinary byte arrives here when skip_plain stopped at a word holding a special byte
    // further on, or at a short tail. Stepping one byte guarantees progress.
    if (c != '\\') {
      ++p;
      continue;
    }
    // An escape.
    if constexpr (kBuild) scratch.append(run, p);
    escaped = true;
    ++p;
    if (p == end) return fail("EOF while parsing a string", end);
    char decoded = 0;
    switch (*p) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        // Leaves `decoded` at 0 as the sign that hex digits follow. No short escape yields a zero
        // byte, so the two cases cannot be confused.
        break;
      default:
        return fail("invalid escape", p + 1);
    }
    ++p;
    if (decoded != 0) {
      if constexpr (kBuild) scratch.push_back(decoded);
      // The next run starts after the escape, so the escape's own characters are never copied into
      // the text.
      run = p;
      continue;
    }
    auto hex4 = [&](std::uint32_t& v) {
      v = 0;
      for (int i = 0; i < 4; ++i) {
        if (p == end) return fail("EOF while parsing a string", end);
        const int d = hex_digit(*p);
        // Stepping past the digit before testing it makes the reported column include a bad one.
        ++p;
        if (d < 0) return fail("invalid escape", p);
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A low surrogate is valid only as the second half of a pair, and that half is consumed below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", p);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p == end) return fail("EOF while parsing a string", end);
      if (*p != '\\') return fail("unexpected end of hex escape", p + 1);
      ++p;
      if (p == end) return fail("EOF while parsing a string", end);
      if (*p != 'u') return fail("unexpected end of hex escape", p + 1);
      ++p;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", p);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if constexpr (kBuild) text::append_utf8(scratch, static_cast<char32_t>(cp));
    run = p;
  }
}

template bool Scanner::string<true>(std::string&, std::string_view&);
template bool Scanner::string<false>(std::string&, std::string_view&);

// Checks the grammar by hand while gathering the integer digits, then chooses the class: integers
// that fit keep their exact value, everything else goes through from_chars. `out` is written only
// on success. The caller ensures that `p` is at a character, a minus sign or a digit.
bool Scanner::number(Number& out) {
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return fail("invalid number", end);
  std::uint64_t mantissa = 0;
  bool overflow = false;
  if (*p == '0') {
    ++p;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
    if (p < end && is_digit(*p)) return fail_peek("invalid number");
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p)) {
      const auto d = static_cast<std::uint64_t>(*p - '0');
      // Tests before multiplying, so the mantissa never wraps. With 1844674407370955161 gathered,
      // a next digit of 5 still fits (2^64 - 1) while 6 overflows. Digits are still consumed after
      // that, since the double conversion needs the full span.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
      } else {
        mantissa = mantissa * 10 + d;
      }
      ++p;
    }
  } else {
    return fail("invalid number", p + 1);
  }
  bool is_float = false;
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return fail("EOF while parsing a value", end);
    if (!is_digit(*p)) return fail_peek("invalid number");
    while (p < end && is_digit(*p)) ++p;
    is_float = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return fail("EOF while parsing a value", end);
    if (!is_digit(*p)) return fail_peek("invalid number");
    while (p < end && is_digit(*p)) ++p;
    is_float = true;
  }
  if (!is_float && !overflow) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      out.kind = Kind::kU64;
      out.u = mantissa;
      return true;
    }
    // The magnitude may reach 2^63, one more than the largest positive int64, so that
    // -9223372036854775808 stays an integer.
    if (mantissa != 0 && mantissa <= kMinMagnitude) {
      out.kind = Kind::kI64;
      // Negating in unsigned arithmetic avoids signed overflow at 2^63, where the cast gives the
      // smallest int64.
      out.i = static_cast<std::int64_t>(0 - mantissa);
      return true;
    }
    // "-0" and negative integers below the signed range are floats.
  }
  double d = 0;
  // Converts the whole span from the sign on, independent of the locale. An integer of 2^64 or
  // more arrives here too and becomes the nearest double.
  const auto [ptr, ec] = std::from_chars(start, p, d);
  if (ec == std::errc::result_out_of_range) {
    // Either too large (an error) or too small (zero). The decimal exponent of the first significant
    // digit tells which.
    long long exponent = 0;
    long long first_digit = 0;
    bool seen_point = false, found = false;
    long long int_digits = 0, frac_index = 0;
    const char* q = start + (negative ? 1 : 0);
    for (; q < p && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        seen_point = true;
        continue;
      }
      if (!seen_point) {
        if (!found && *q != '0') {
          found = true;
          // Counts the integer digits before the first significant one, so that the leading
          // digit's power of ten can be worked out once all are counted.
          first_digit = int_digits;
        }
        ++int_digits;
      } else {
        ++frac_index;
        if (!found && *q != '0') {
          found = true;
          // In the fraction the position itself is the power of ten: for 0.001 the first
          // significant digit gives -3.
          first_digit = -frac_index;
        }
      }
    }
    // For 1234 with no leading zeros this is 4 - 0 - 1 = 3, the power of ten of its first digit.
    long long magnitude = found && first_digit >= 0 ? int_digits - first_digit - 1 : first_digit;
    if (q < p) {
      ++q;
      const bool exp_negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q < p; ++q) {
        // Stops accumulating at nine digits, so an absurdly long exponent cannot overflow while
        // its sign still settles the outcome.
        if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    // Only values far outside double's range get here, so the sign of the sum is enough. 1e400
    // gives 0 + 400 and is an error; 0.001e-400 gives -3 - 400 and becomes zero.
    if (magnitude + exponent >= 0) return fail("number out of range", p);
    // An underflowing negative number keeps its sign as -0.0.
    d = negative ? -0.0 : 0.0;
  }
  out.kind = Kind::kF64;
  out.f = d;
  return true;
}

// Moves to the next key or past the closing brace. With `more` true, `p` is on the key's opening
// quote, which is not consumed; the caller then reads the key, calls colon() and reads the value.
// `first` must start true and be kept between calls, as it decides whether a comma is required.
bool Scanner::object_next(bool& first, bool& more) {
  skip_ws();
  if (p == end) return fail("EOF while parsing an object", end);
  if (*p == '}') {
    ++p;
    more = false;
    return true;
  }
  if (*p == ',' && !first) {
    ++p;
    skip_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `}`");
  }
  if (p == end) return fail("EOF while parsing a value", end);
  if (*p == '"') {
    more = true;
    return true;
  }
  // Reached after a comma, since a brace closing an empty or finished object has returned above.
  if (*p == '}') return fail_peek("trailing comma");
  return fail_peek("key must be a string");
}

bool Scanner::colon() {
  skip_ws();
  if (p == end) return fail("EOF while parsing an object", end);
  if (*p != ':') return fail_peek("expected `:`");
  ++p;
  return true;
}

// The array counterpart of object_next. It does not look at what the element starts with, so
// "[,1]" gets past it and fails when the caller reads the value.
bool Scanner::array_next(bool& first, bool& more) {
  skip_ws();
  if (p == end) return fail("EOF while parsing a list", end);
  if (*p == ']') {
    ++p;
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (*p != ',') return fail_peek("expected `,` or `]`");
  ++p;
  skip_ws();
  if (p == end) return fail("EOF while parsing a value", end);
  if (*p == ']') return fail_peek("trailing comma");
  more = true;
  return true;
}

// Both sorting branches are stable, so equal keys stay in the order they were given. The
// compaction that follows depends on this to keep the later one.
void sort_members(std::vector<Member>& members) {
  auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
  if (members.size() <= 16) {
    // Insertion sort: stable, and no buffer for the small objects that are the common case.
    for (std::size_t i = 1; i < members.size(); ++i) {
      // Members already in order are not moved, so a sorted list costs one comparison per member.
      if (!less(members[i], members[i - 1])) continue;
      Member m = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && less(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(m);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), less);
  }
  // Of equal keys the later one wins.
  std::size_t w = 0;
  for (std::size_t r = 0; r < members.size(); ++r) {
    if (r + 1 < members.size() && members[r].key == members[r + 1].key) continue;
    // The check avoids moving a member onto itself, which could lose its contents.
    if (w != r) members[w] = std::move(members[r]);
    ++w;
  }
  members.resize(w);
}

namespace {
// Buffers reused by successive parses on one thread, so that small documents need few allocations.
// `busy` marks them as taken by a live Parser.
thread_local ParserScratch t_scratch;
// Stacks grown past this by a very large document are given back after it.
constexpr std::size_t kKeptScratchBytes = std::size_t{1} << 20;
}  // namespace

Parser::Parser(Scanner& s) : s_(s) {
  // A second Parser created on this thread while another is alive gets buffers of its own; sharing
  // would let its destructor clear the first one's stacks.
  if (t_scratch.busy) {
    own_ = std::make_unique<ParserScratch>();
    w_ = own_.get();
  } else {
    w_ = &t_scratch;
  }
  w_->busy = true;
}

Parser::~Parser() {
  // A failed parse leaves members and values of open containers behind.
  w_->values.clear();
  w_->members.clear();
  if (w_->values.capacity() * sizeof(Value) > kKeptScratchBytes) std::vector<Value>().swap(w_->values);
  if (w_->members.capacity() * sizeof(Member) > kKeptScratchBytes) std::vector<Member>().swap(w_->members);
  // Hands the thread's buffers back for the next Parser, and so comes after they are cleared.
  w_->busy = false;
}

// Reads one value, dispatching on its first character. With a null `out` it checks the text
// without building anything. `depth` is the number of containers already open, so the 128th nested
// container opens at depth 127 and one more is refused.
bool Parser::value(Value* out, std::uint32_t depth) {
  s_.skip_ws();
  if (s_.p == s_.end) return s_.fail("EOF while parsing a value", s_.end);
  switch (*s_.p) {
    case 'n':
      // Leaves `out` untouched, so callers must pass a freshly made Value, which is null already.
      return s_.literal("null");
    case 't':
      if (!s_.literal("true")) return false;
      if (out) out->v_.emplace<bool>(true);
      return true;
    case 'f':
      if (!s_.literal("false")) return false;
      if (out) out->v_.emplace<bool>(false);
      return true;
    case '"': {
      std::string_view text;
      if (!out) return s_.string<false>(w_->text, text);
      if (!s_.string<true>(w_->text, text)) return false;
      // Copies the text, because the view may point into the shared buffer that the next string
      // overwrites.
      out->v_.emplace<std::string>(text);
      return true;
    }
    case '[':
      if (depth >= kMaxDepth) return s_.fail_peek("recursion limit exceeded");
      ++s_.p;
      return array(out, depth + 1);
    case '{':
      if (depth >= kMaxDepth) return s_.fail_peek("recursion limit exceeded");
      ++s_.p;
      return object(out, depth + 1);
    default:
      if (*s_.p == '-' || is_digit(*s_.p)) {
        Number n;
        if (!s_.number(n)) return false;
        if (out) {
          switch (n.kind) {
            case Kind::kU64:
              out->v_.emplace<std::uint64_t>(n.u);
              break;
            case Kind::kI64:
              out->v_.emplace<std::int64_t>(n.i);
              break;
            default:
              out->v_.emplace<double>(n.f);
              break;
          }
        }
        return true;
      }
      return s_.fail_peek("expected value");
  }
}

bool Parser::array(Value* out, std::uint32_t depth) {
  // Elements of all open arrays share one stack, and `start` is where this one's begin. In
  // [1,[2,3],4] the inner array starts at 1, takes 2 and 3 off again, and is then pushed as one
  // element, so the outer elements stay contiguous.
  const std::size_t start = w_->values.size();
  bool first = true;
  for (;;) {
    bool more = false;
    if (!s_.array_next(first, more)) return false;
    if (!more) break;
    if (out) {
      Value element;
      if (!value(&element, depth)) return false;
      w_->values.push_back(std::move(element));
    } else if (!value(nullptr, depth)) {
      return false;
    }
  }
  if (out) {
    // The element count is known by now, so the array is built in one allocation and the elements
    // are moved into it.
    out->v_.emplace<Array>(std::make_move_iterator(w_->values.begin() + static_cast<std::ptrdiff_t>(start)),
                           std::make_move_iterator(w_->values.end()));
    w_->values.resize(start);
  }
  return true;
}

bool Parser::object(Value* out, std::uint32_t depth) {
  const std::size_t start = w_->members.size();
  bool first = true;
  bool sorted = true;
  for (;;) {
    bool more = false;
    if (!s_.object_next(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (out) {
      if (!s_.string<true>(w_->text, key)) return false;
      const std::size_t index = w_->members.size();
      // Nested objects have removed their members by now, so back() is this object's previous
      // member. Equal keys also count as unsorted, which sends duplicates to the branch that drops
      // them.
      if (index > start && compare_keys(w_->members.back().key, key) >= 0) sorted = false;
      // The key is copied before the value is read, since reading a string there may overwrite the
      // buffer it views.
      w_->members.emplace_back().key.assign(key);
      if (!s_.colon()) return false;
      // Members of nested objects go on the same stack, so the value is placed once it is complete.
      Value v;
      if (!value(&v, depth)) return false;
      // Addressed by index because nested members may have made the stack reallocate, which would
      // break a reference taken earlier.
      w_->members[index].value = std::move(v);
    } else {
      if (!s_.string<false>(w_->text, key) || !s_.colon() || !value(nullptr, depth)) return false;
    }
  }
  if (out) {
    Object& o = out->v_.emplace<Object>();
    Member* base = w_->members.data() + start;
    const std::size_t n = w_->members.size() - start;
    if (sorted) {
      // The keys were strictly ascending, so there is nothing to reorder or drop.
      o.members_.assign(std::make_move_iterator(base), std::make_move_iterator(base + n));
    } else {
      // Order the positions rather than the members: each member then moves once, straight into
      // place, and of equal keys the one written last is kept.
      std::vector<std::uint32_t>& order = w_->order;
      order.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
      auto less = [base](std::uint32_t a, std::uint32_t b) {
        const int c = compare_keys(base[a].key, base[b].key);
        // Breaking ties by position puts equal keys in the order they were written, even though
        // std::sort is not stable.
        return c < 0 || (c == 0 && a < b);
      };
      if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i) {
          const std::uint32_t x = order[i];
          std::size_t j = i;
          for (; j > 0 && less(x, order[j - 1]); --j) order[j] = order[j - 1];
          order[j] = x;
        }
      } else {
        std::sort(order.begin(), order.end(), less);
      }
      o.members_.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Skips a member whose successor has the same key. For {"b":1,"a":2,"b":3} the order is 1,
        // 0, 2: position 0 is skipped, leaving "a" 2 and "b" 3.
        if (i + 1 < n && compare_keys(base[order[i]].key, base[order[i + 1]].key) == 0) continue;
        o.members_.push_back(std::move(base[order[i]]));
      }
    }
    w_->members.resize(start);
  }
  return true;
}

}  // namespace detail

Result<Value> parse_prefix(std::string_view text, std::size_t& consumed) {
  detail::Scanner s{text.data(), text.data(), text.data() + text.size(), {}, nullptr};
  detail::Parser parser(s);
  Value v;
  if (!parser.value(&v, 0)) return s.error();
  // Includes the leading white space but none after the value: for " 1 2" it is 2. On failure
  // `consumed` is not set.
  consumed = static_cast<std::size_t>(s.p - s.begin);
  return v;
}

Result<Value> parse(std::string_view text) {
  detail::Scanner s{text.data(), text.data(), text.data() + text.size(), {}, nullptr};
  detail::Parser parser(s);
  Value v;
  if (!parser.value(&v, 0)) return s.error();
  // parser.value stops right after the value, so trailing white space is skipped before anything
  // left over is treated as an error.
  s.skip_ws();
  if (s.p != s.end) {
    s.fail_peek("trailing characters");
    return s.error();
  }
  return v;
}

}  // namespace lorvane::json
