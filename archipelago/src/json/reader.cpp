#include "archipelago/json/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "archipelago/json/writer.hpp"
#include "archipelago/util/utf8.hpp"

namespace archipelago::json {

namespace {

constexpr bool is_whitespace(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Bytes that may begin a JSON value; in a key's place they make "key must be a string", any other
// byte "expected `\"`".
constexpr bool starts_value(char c) noexcept {
  switch (c) {
    case '{':
    case '[':
    case '"':
    case '-':
    case 't':
    case 'f':
    case 'n':
      return true;
    default:
      return is_digit(c);
  }
}

// String bytes that need no attention: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> plain_string_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number that std::from_chars found out of range is too large (rather than too small) for a
// double: the sign of the decimal exponent of its first significant digit decides, since only values
// near 1e308 or below 1e-324 are out of range.
bool exceeds_double(const char* begin, const char* end) noexcept {
  const char* p = begin;
  if (*p == '-') ++p;
  long long magnitude = 0;
  bool significant = false;
  long long int_digits = 0;
  for (; p != end && is_digit(*p); ++p, ++int_digits) {
    if (!significant && *p != '0') {
      significant = true;
      magnitude = -int_digits;
    }
  }
  if (significant) magnitude += int_digits - 1;
  if (p != end && *p == '.') {
    ++p;
    for (long long k = 1; p != end && is_digit(*p); ++p, ++k) {
      if (!significant && *p != '0') {
        significant = true;
        magnitude = -k;
      }
    }
  }
  long long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    constexpr long long cap = 1'000'000'000'000LL;
    for (; p != end; ++p) exponent = std::min(cap, exponent * 10 + (*p - '0'));
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// Nonzero bytes where a little-endian word holds no decimal digit: a digit's high nibble is 3, and
// adding 6 does not carry out of its low nibble. A carry from a lower byte that is no digit can spoil
// the bytes above it, so only the lowest nonzero byte is certain.
constexpr std::uint64_t non_digits(std::uint64_t word) noexcept {
  return ((word & 0xF0F0F0F0F0F0F0F0ULL) | (((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ^
         0x3333333333333333ULL;
}

// Whether the eight bytes of a little-endian word are all decimal digits.
constexpr bool eight_digits(std::uint64_t word) noexcept {
  return non_digits(word) == 0;
}

constexpr std::array<std::uint64_t, 8> powers_of_ten = {1,      10,      100,       1'000,
                                                        10'000, 100'000, 1'000'000, 10'000'000};

// The value of eight digits (first byte most significant), combining pairs, then fours, then eights.
constexpr std::uint64_t eight_digits_value(std::uint64_t word) noexcept {
  word -= 0x3030303030303030ULL;
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t mask = 0x000000FF000000FFULL;
  constexpr std::uint64_t mul1 = 100 + (1'000'000ULL << 32);
  constexpr std::uint64_t mul2 = 1 + (10'000ULL << 32);
  return (((word & mask) * mul1) + (((word >> 16) & mask) * mul2)) >> 32;
}
static_assert(std::endian::native == std::endian::little, "eight_digits reads words little-endian");

using Open = detail::OpenContainer;

// The parsing engine over one text. Failures record their text and place and return false; the
// Reader turns them into an Error (with line and column) only then.
class Cursor {
 public:
  Cursor(std::string_view text, std::size_t offset) noexcept
      : p(text.data() + offset), begin(text.data()), end(text.data() + text.size()) {}

  const char* p;
  const char* const begin;
  const char* const end;
  std::string_view fail_text;
  const char* fail_at = nullptr;

  bool fail(std::string_view text, const char* at) noexcept {
    fail_text = text;
    fail_at = at;
    return false;
  }

  void skip_whitespace() noexcept {
    while (p != end && is_whitespace(*p)) ++p;
  }

  // After "[" (first) or after an element: 1 when an element follows (the cursor before it), 0 when
  // the closing "]" was consumed, -1 on failure.
  int array_next(bool first) noexcept {
    skip_whitespace();
    if (p == end) return fail(syntax::eof_list, end), -1;
    if (*p == ']') {
      ++p;
      return 0;
    }
    if (first) return 1;
    if (*p != ',') return fail(syntax::expected_list_comma_or_end, p), -1;
    ++p;
    skip_whitespace();
    if (p == end) return fail(syntax::eof_value, end), -1;
    if (*p == ']') return fail(syntax::trailing_comma, p), -1;
    return 1;
  }

  // Where object_next puts a key read in place: a view of the text when the key has no escapes,
  // else of the decoded key in `scratch`.
  struct KeyView {
    std::string_view* view;
    std::string* scratch;
  };

  // After "{" (first) or after a member's value: 1 when a member follows (its key read into `key`,
  // the cursor after its ":"), 0 when the closing "}" was consumed, -1 on failure.
  template <bool Build, class KeyOut = std::string*>
  int object_next(bool first, KeyOut key) {
    skip_whitespace();
    if (p == end) return fail(syntax::eof_object, end), -1;
    if (*p == '}') {
      ++p;
      return 0;
    }
    if (!first) {
      if (*p != ',') return fail(syntax::expected_object_comma_or_end, p), -1;
      ++p;
      skip_whitespace();
      if (p == end) return fail(syntax::eof_object, end), -1;
      if (*p == '}') return fail(syntax::trailing_comma, p), -1;
    }
    if (*p != '"') {
      return fail(starts_value(*p) ? syntax::key_must_be_a_string : syntax::expected_double_quote, p), -1;
    }
    if constexpr (std::is_same_v<KeyOut, KeyView>) {
      if (!parse_string_view(*key.view, *key.scratch)) return -1;
    } else if (!parse_string<Build>(key)) {
      return -1;
    }
    skip_whitespace();
    if (p == end) return fail(syntax::eof_object, end), -1;
    if (*p != ':') return fail(syntax::expected_colon, p), -1;
    ++p;
    return 1;
  }

  // The value at the cursor (after whitespace), built into `out` when Build, else only checked.
  // `depth` counts the containers already open around it. Only a value being built, or checked with
  // Limit, is held to the nesting limit: a checked one leaves nothing behind whose depth could
  // matter, and the work stays iterative whatever the depth.
  template <bool Build, bool Limit = Build>
  bool parse_value(Value* out, std::vector<Member>& stack, std::vector<Open>& nest, std::size_t& depth) {
    nest.clear();
    if constexpr (Build) stack.clear();
    Value* slot = out;
    bool need_value = true;
    for (;;) {
      if (need_value) {
        skip_whitespace();
        if (p == end) return fail(syntax::eof_value, end);
        switch (*p) {
          case '[': {
            if (Limit && depth >= max_nesting) return fail(syntax::recursion_limit, p);
            ++depth;
            ++p;
            nest.push_back({false, stack.size()});
            const int next = array_next(true);
            if (next < 0) return false;
            if (next == 0) {
              close<Build>(out, stack, nest, depth);
              need_value = false;
            } else if constexpr (Build) {
              slot = &stack.emplace_back().value;
            }
            continue;
          }
          case '{': {
            if (Limit && depth >= max_nesting) return fail(syntax::recursion_limit, p);
            ++depth;
            ++p;
            nest.push_back({true, stack.size()});
            const int next = open_member<Build>(true, slot, stack);
            if (next < 0) return false;
            if (next == 0) {
              close<Build>(out, stack, nest, depth);
              need_value = false;
            }
            continue;
          }
          case '"': {
            if constexpr (Build) {
              std::string s;
              if (!parse_string<true>(&s)) return false;
              *slot = Value(std::move(s));
            } else if (!parse_string<false>(nullptr)) {
              return false;
            }
            break;
          }
          case 't':
            if (!parse_literal("true")) return false;
            if constexpr (Build) *slot = Value(true);
            break;
          case 'f':
            if (!parse_literal("false")) return false;
            if constexpr (Build) *slot = Value(false);
            break;
          case 'n':
            if (!parse_literal("null")) return false;
            break;
          case '-':
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            if (!parse_number<Build>(slot)) return false;
            break;
          default:
            return fail(syntax::expected_value, p);
        }
        need_value = false;
      }

      if (nest.empty()) return true;
      if (!nest.back().object) {
        const int next = array_next(false);
        if (next < 0) return false;
        if (next == 0) {
          close<Build>(out, stack, nest, depth);
        } else {
          if constexpr (Build) slot = &stack.emplace_back().value;
          need_value = true;
        }
      } else {
        const int next = open_member<Build>(false, slot, stack);
        if (next < 0) return false;
        if (next == 0) {
          close<Build>(out, stack, nest, depth);
        } else {
          need_value = true;
        }
      }
    }
  }

  // A string at the cursor (which stands on its opening quote) as a view of the text when it holds
  // no escape, else decoded into `scratch` and viewed there.
  bool parse_string_view(std::string_view& out, std::string& scratch) {
    const char* run = p + 1;
    const char* q = scan_string(run);
    if (q == nullptr) return false;
    if (q != end && *q == '"') {
      out = std::string_view(run, static_cast<std::size_t>(q - run));
      p = q + 1;
      return true;
    }
    if (!parse_string<true>(&scratch)) return false;
    out = scratch;
    return true;
  }

  // A string at the cursor (which stands on its opening quote), decoded into `out` when Build.
  template <bool Build>
  bool parse_string(std::string* out) {
    const char* run = ++p;
    const char* q = scan_string(run);
    if (q == nullptr) return false;
    if (q != end && *q == '"') {
      if constexpr (Build) out->assign(run, static_cast<std::size_t>(q - run));
      p = q + 1;
      return true;
    }
    // Escapes: decode into the output, run by run.
    if constexpr (Build) out->assign(run, static_cast<std::size_t>(q - run));
    for (;;) {
      if (q == end) return fail(syntax::eof_string, end);
      if (*q == '"') {
        p = q + 1;
        return true;
      }
      if (*q != '\\') return fail(syntax::control_character, q);
      const char* escape = q++;
      if (q == end) return fail(syntax::eof_string, end);
      char decoded;
      switch (*q) {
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
        case 'u': {
          std::uint32_t cp;
          ++q;
          if (!read_hex4(q, cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(syntax::invalid_unicode_code_point, escape);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (q == end) return fail(syntax::eof_string, end);
            if (*q != '\\') return fail(syntax::lone_leading_surrogate, q);
            const char* second = q;
            if (++q == end) return fail(syntax::eof_string, end);
            if (*q != 'u') return fail(syntax::lone_leading_surrogate, second);
            std::uint32_t low;
            ++q;
            if (!read_hex4(q, low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(syntax::lone_leading_surrogate, second);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if constexpr (Build) utf8::append(*out, cp);
          q = next_run<Build>(q, out);
          if (q == nullptr) return false;
          continue;
        }
        default:
          return fail(syntax::invalid_escape, q);
      }
      if constexpr (Build) out->push_back(decoded);
      q = next_run<Build>(q + 1, out);
      if (q == nullptr) return false;
    }
  }

 private:
  // Appends the plain run starting at `run` (when building) and returns where it ends.
  template <bool Build>
  const char* next_run(const char* run, std::string* out) {
    const char* q = scan_string(run);
    if constexpr (Build) {
      if (q != nullptr) out->append(run, static_cast<std::size_t>(q - run));
    }
    return q;
  }

  // The first quote, backslash or control byte from `s` on (or `end`), having checked every
  // non-ASCII sequence on the way; nullptr on a malformed one.
  const char* scan_string(const char* s) noexcept {
    for (;;) {
#if defined(__SSE2__)
      // Sixteen bytes at a time: a signed compare with 0x20 flags control bytes and non-ASCII alike.
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i space = _mm_set1_epi8(0x20);
      while (end - s >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) {
          s += std::countr_zero(mask);
          goto special_byte;
        }
        s += 16;
      }
#endif
      while (s != end && plain_string_bytes[static_cast<unsigned char>(*s)]) ++s;
      if (s == end) return end;
#if defined(__SSE2__)
    special_byte:
#endif
      if (static_cast<unsigned char>(*s) < 0x80) return s;
      const int length = utf8::sequence_length(s, end);
      if (length == utf8::truncated) return end;
      if (length == utf8::malformed) return fail(syntax::invalid_unicode_code_point, s), nullptr;
      s += length;
    }
  }

  // Four hex digits from `q`; on success `q` stands after them.
  bool read_hex4(const char*& q, std::uint32_t& cp) noexcept {
    cp = 0;
    for (int i = 0; i < 4; ++i, ++q) {
      if (q == end) return fail(syntax::eof_string, end);
      const int digit = hex_digit(*q);
      if (digit < 0) return fail(syntax::unexpected_end_of_hex_escape, q);
      cp = cp * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // As object_next, building the member on the stack and pointing `slot` at its value.
  template <bool Build>
  int open_member(bool first, Value*& slot, std::vector<Member>& stack) {
    std::string* key = nullptr;
    if constexpr (Build) {
      Member& member = stack.emplace_back();
      key = &member.key;
      slot = &member.value;
    }
    const int next = object_next<Build>(first, key);
    if constexpr (Build) {
      if (next == 0) stack.pop_back();
    }
    return next;
  }

  // Closes the innermost container: its elements or members leave the stack and become one value,
  // built once at its exact size, in the container's own place.
  template <bool Build>
  void close(Value* out, std::vector<Member>& stack, std::vector<Open>& nest, std::size_t& depth) {
    const Open open = nest.back();
    nest.pop_back();
    --depth;
    if constexpr (Build) {
      const auto first = stack.begin() + static_cast<std::ptrdiff_t>(open.start);
      Value value;
      if (open.object) {
        value = Value(Object(std::make_move_iterator(first), std::make_move_iterator(stack.end())));
      } else {
        Array array;
        array.reserve(static_cast<std::size_t>(stack.end() - first));
        for (auto it = first; it != stack.end(); ++it) array.push_back(std::move(it->value));
        value = Value(std::move(array));
      }
      stack.erase(first, stack.end());
      if (nest.empty()) {
        *out = std::move(value);
      } else {
        stack[open.start - 1].value = std::move(value);
      }
    }
  }

  bool parse_literal(std::string_view word) noexcept {
    if (static_cast<std::size_t>(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0) {
      p += word.size();
      return true;
    }
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p + i == end) return fail(syntax::eof_value, end);
      if (p[i] != word[i]) return fail(syntax::expected_ident, p + i);
    }
    return true;  // unreachable: the fast path matched
  }

  template <bool Build>
  bool parse_number(Value* out) noexcept {
    const char* start = p;
    const bool negative = *p == '-';
    if (negative && ++p == end) return fail(syntax::eof_value, end);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p == '0') {
      ++p;
      if (p != end && is_digit(*p)) return fail(syntax::invalid_number, p);
    } else if (is_digit(*p)) {
      // Nineteen digits always fit in 64 bits; only longer literals need the overflow checks.
      const char* const digits = p;
      do {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      } while (p != end && is_digit(*p) && p - digits < 19);
      for (; p != end && is_digit(*p); ++p) {
        overflow = overflow || __builtin_mul_overflow(magnitude, 10U, &magnitude) ||
                   __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*p - '0'), &magnitude);
      }
    } else {
      return fail(syntax::invalid_number, p);
    }
    bool integer = true;
    if (p != end && *p == '.') {
      integer = false;
      if (++p == end) return fail(syntax::eof_value, end);
      if (!is_digit(*p)) return fail(syntax::invalid_number, p);
      while (p != end && is_digit(*p)) ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      integer = false;
      if (++p != end && (*p == '+' || *p == '-')) ++p;
      if (p == end) return fail(syntax::eof_value, end);
      if (!is_digit(*p)) return fail(syntax::invalid_number, p);
      while (p != end && is_digit(*p)) ++p;
    }
    if (integer && !overflow) {
      constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
      if (!negative) {
        if constexpr (Build) *out = Value::from_unsigned(magnitude);
        return true;
      }
      if (magnitude != 0 && magnitude <= most_negative) {
        if constexpr (Build) {
          *out = Value::from_signed(magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude));
        }
        return true;
      }
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p, d);
    if (ec == std::errc::result_out_of_range) {
      if (exceeds_double(start, p)) return fail(syntax::number_out_of_range, start);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != p) {
      return fail(syntax::invalid_number, start);
    }
    if constexpr (Build) *out = Value(d);
    return true;
  }
};

}  // namespace

std::string Error::message() const {
  if (!position) return text;
  return fmt::format("{} at line {} column {}", text, position->line, position->column);
}

Reader::Reader(std::string_view text) noexcept : text_(text) {}

std::optional<char> Reader::peek() noexcept {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return std::nullopt;
  return text_[pos_];
}

Position Reader::position() const noexcept {
  return position_at(pos_);
}

Position Reader::position_at(std::size_t offset) const noexcept {
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const std::size_t line_feeds = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = line_feeds == 0 ? 0 : before.rfind('\n') + 1;
  return {line_feeds + 1, offset - line_start + 1};
}

Error Reader::error(std::string_view text) const {
  return Error{std::string(text), position()};
}

namespace {

// Where the cursor stopped: the place its failure names, or how far it read.
std::size_t stop(const Cursor& cursor, bool ok) noexcept {
  return static_cast<std::size_t>((ok ? cursor.p : cursor.fail_at) - cursor.begin);
}

Error failure(const Reader& reader, const Cursor& cursor) {
  return Error{std::string(cursor.fail_text), reader.position_at(stop(cursor, false))};
}

}  // namespace

std::expected<Value, Error> Reader::read_value() {
  Cursor cursor(text_, pos_);
  const std::size_t depth = depth_;
  Value value;
  const bool ok = cursor.parse_value<true>(&value, stack_, nest_, depth_);
  stack_.clear();
  pos_ = stop(cursor, ok);
  if (!ok) {
    depth_ = depth;
    return std::unexpected(failure(*this, cursor));
  }
  return value;
}

std::optional<Value> Reader::read_integer() noexcept {
  const char* const end = text_.data() + text_.size();
  const char* p = text_.data() + pos_;
  while (p != end && is_whitespace(*p)) ++p;
  pos_ = static_cast<std::size_t>(p - text_.data());
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) return std::nullopt;
  std::uint64_t magnitude = 0;
  if (*p == '0') {
    ++p;
  } else {
    // Nineteen digits always fit; a longer literal is left to read_value, as is anything after the
    // digits that makes the number a float or a syntax error (a second leading zero).
    const char* const digits = p;
    while (end - p >= 8 && p - digits <= 11) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (!eight_digits(word)) break;
      magnitude = magnitude * 100'000'000 + eight_digits_value(word);
      p += 8;
    }
    if (end - p >= 8) {
      // Up to seven digits more: counted in the next word, then read as one with leading zeros.
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const auto count = static_cast<std::size_t>(std::countr_zero(non_digits(word)) / 8);
      if (count != 0 && count != 8 && static_cast<std::size_t>(p - digits) + count <= 19) {
        const std::uint64_t shifted = (word << (64 - 8 * count)) | (0x3030303030303030ULL >> (8 * count));
        magnitude = magnitude * powers_of_ten[count] + eight_digits_value(shifted);
        p += count;
      }
    }
    while (p != end && is_digit(*p) && p - digits < 19) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
  }
  if (p != end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return std::nullopt;
  constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
  if (!negative) {
    pos_ = static_cast<std::size_t>(p - text_.data());
    return Value::from_unsigned(magnitude);
  }
  // -0 is a float; below the 64-bit range a double.
  if (magnitude == 0 || magnitude > most_negative) return std::nullopt;
  pos_ = static_cast<std::size_t>(p - text_.data());
  return Value::from_signed(magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(magnitude));
}

std::expected<void, Error> Reader::skip_value() {
  Cursor cursor(text_, pos_);
  const std::size_t depth = depth_;
  std::vector<Member> unused;
  const bool ok = skip_within_limit_ ? cursor.parse_value<false, true>(nullptr, unused, nest_, depth_)
                                     : cursor.parse_value<false, false>(nullptr, unused, nest_, depth_);
  pos_ = stop(cursor, ok);
  if (!ok) {
    depth_ = depth;
    return std::unexpected(failure(*this, cursor));
  }
  return {};
}

std::expected<void, Error> Reader::begin_array() {
  return begin_container('[');
}
std::expected<void, Error> Reader::begin_object() {
  return begin_container('{');
}

std::expected<void, Error> Reader::begin_container(char bracket) {
  const std::optional<char> next = peek();
  if (!next) return std::unexpected(error(syntax::eof_value));
  if (*next != bracket) return std::unexpected(error(syntax::expected_value));
  if (depth_ >= max_nesting) return std::unexpected(error(syntax::recursion_limit));
  ++pos_;
  ++depth_;
  open_.push_back({true});
  return {};
}

std::expected<bool, Error> Reader::next_element() {
  assert(!open_.empty());
  Cursor cursor(text_, pos_);
  const int next = cursor.array_next(open_.back().first);
  pos_ = stop(cursor, next >= 0);
  if (next < 0) return std::unexpected(failure(*this, cursor));
  return stepped(next == 0);
}

std::expected<std::optional<std::string>, Error> Reader::next_key() {
  assert(!open_.empty());
  Cursor cursor(text_, pos_);
  std::string key;
  const int next = cursor.object_next<true>(open_.back().first, &key);
  pos_ = stop(cursor, next >= 0);
  if (next < 0) return std::unexpected(failure(*this, cursor));
  if (!stepped(next == 0)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(key)};
}

std::expected<std::optional<std::string_view>, Error> Reader::next_key_view() {
  assert(!open_.empty());
  Cursor cursor(text_, pos_);
  std::string_view key;
  const int next = cursor.object_next<true>(open_.back().first, Cursor::KeyView{&key, &key_scratch_});
  pos_ = stop(cursor, next >= 0);
  if (next < 0) return std::unexpected(failure(*this, cursor));
  if (!stepped(next == 0)) return std::optional<std::string_view>{};
  return std::optional<std::string_view>{key};
}

bool Reader::stepped(bool closed) noexcept {
  if (closed) {
    open_.pop_back();
    --depth_;
    return false;
  }
  open_.back().first = false;
  return true;
}

Reader::Mark Reader::mark() const noexcept {
  return {pos_, depth_, open_.size(), !open_.empty() && open_.back().first};
}

void Reader::rewind(const Mark& mark) noexcept {
  pos_ = mark.offset;
  depth_ = mark.depth;
  open_.resize(mark.open);
  if (!open_.empty()) open_.back().first = mark.first;
}

std::expected<void, Error> Reader::finish() {
  if (peek()) return std::unexpected(error(syntax::trailing_characters));
  return {};
}

std::expected<Value, Error> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

std::string found_text(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", value.as_unsigned());
    case Kind::Signed:
      return fmt::format("integer `{}`", value.as_signed());
    case Kind::Float: {
      std::string out = "floating point `";
      write_double(out, value.as_float());
      out.push_back('`');
      return out;
    }
    case Kind::String: {
      std::string out = "string ";
      write_string_literal(out, value.as_string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

}  // namespace archipelago::json
