/*
 * Serialises JSON into a caller's string, either from single calls or by walking a whole Value. A
 * stack of open containers records whether each is an object and whether it is still empty, which
 * settles commas, indentation and brackets. Inside an object each value must follow a key() call,
 * and each begin needs its matching end; asserts check this order. Values pass through
 * before_value, which writes the separator an array element needs, while key() does that job for
 * object members.
 */
#include "archipelago/json/writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace archipelago::json {

namespace {

// Bytes that must be escaped inside a string literal: the quotation mark, the reverse solidus and
// every control character below 0x20. DEL and non-ASCII bytes pass through as given.
constexpr std::array<bool, 256> needs_escape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      constexpr char hex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  // The longest 64-bit results take 20 characters, either 20 digits or a minus sign and 19 digits,
  // so the conversion can't run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  assert(ec == std::errc{});
  out.append(buf, end);
}

}  // namespace

void write_string_literal(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape[c]) continue;
    // Unescaped bytes are copied in runs instead of one at a time; run then moves past the escaped
    // byte.
    out.append(s.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_double(std::string& out, double d) {
  // JSON has no notation for NaN or the infinities, so they are written as null and don't read
  // back as numbers.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits in scientific form ("-1.2345e+06"), then laid out here: the
  // standard's own choice between fixed and scientific is by length, not by magnitude.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  assert(ec == std::errc{});
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  const std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is skipped along with the 'e'.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  // The significant digits without the decimal point.
  char digits[24];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;

  if (negative) out += '-';
  // Fixed notation covers exponents -5 to 15: 1e-5 becomes 0.00001, while 1e16 stays scientific as
  // 1e+16.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      // The digits end before the decimal point or right at it, so zeros fill the gap: 1500 has
      // digits "15" and exponent 3, hence whole is 4 and the result 1500.0. The ".0" keeps the
      // number recognisable as a float.
      if (n <= whole) {
        out.append(digits, n);
        out.append(whole - n, '0');
        out += ".0";
      } else {
        // For 12.5 the digits are "125" and whole is 2, which splits them into "12" and "5".
        out.append(digits, whole);
        out += '.';
        out.append(digits + whole, n - whole);
      }
    } else {
      out += "0.";
      // An exponent of -3 puts two zeros after the point, so 1.5e-3 becomes 0.0015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  // The exponent is written afresh without padding, so 1e-07 comes out as 1e-7.
  append_integer(out, std::abs(exponent));
}

Writer::Writer(std::string& out, Layout layout) noexcept : out_(out), layout_(layout) {}

void Writer::newline() {
  out_ += '\n';
  // Indentation is two spaces per open container, so callers must push or pop the stack before
  // relying on its depth.
  out_.append(2 * open_.size(), ' ');
}

void Writer::before_value() {
  // The value completes a member whose comma and line break key() has already written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  Frame& frame = open_.back();
  assert(!frame.object && "a member of an object needs its key first");
  if (!frame.empty) out_ += ',';
  frame.empty = false;
  if (layout_ == Layout::Pretty) newline();
}

// Valid only directly inside an object, and not twice in a row. It sets after_key_, which the next
// value clears.
void Writer::key(std::string_view key) {
  assert(!open_.empty() && open_.back().object && !after_key_);
  Frame& frame = open_.back();
  if (!frame.empty) out_ += ',';
  frame.empty = false;
  if (layout_ == Layout::Pretty) newline();
  write_string_literal(out_, key);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_container(bool object) {
  // Must run before the push, because the comma and the empty flag it handles belong to the
  // enclosing container.
  before_value();
  out_ += object ? '{' : '[';
  open_.push_back(Frame{object, true});
}

void Writer::end_container(bool object) {
  assert(!open_.empty() && open_.back().object == object && !after_key_);
  const bool empty = open_.back().empty;
  // Popping before newline() lines the closing bracket up with the parent's level. Empty
  // containers skip the line break and print as {} or [].
  open_.pop_back();
  if (!empty && layout_ == Layout::Pretty) newline();
  out_ += object ? '}' : ']';
}

void Writer::begin_object() {
  begin_container(true);
}
void Writer::end_object() {
  end_container(true);
}
void Writer::begin_array() {
  begin_container(false);
}
void Writer::end_array() {
  end_container(false);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::unsigned_number(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void Writer::signed_number(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

void Writer::float_number(double d) {
  before_value();
  write_double(out_, d);
}

void Writer::string(std::string_view s) {
  before_value();
  write_string_literal(out_, s);
}

// Recurses through arrays and objects, so stack use grows with nesting depth.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(v.as_bool());
      return;
    case Kind::Unsigned:
      unsigned_number(v.as_unsigned());
      return;
    case Kind::Signed:
      signed_number(v.as_signed());
      return;
    case Kind::Float:
      float_number(v.as_float());
      return;
    case Kind::String:
      string(v.as_string());
      return;
    case Kind::Array:
      begin_array();
      for (const Value& element : v.as_array()) value(element);
      end_array();
      return;
    case Kind::Object: {
      begin_object();
      // Members come out sorted by key and without duplicates, not in document order:
      // {"b":1,"a":2,"b":3} is written as {"a":2,"b":3} in the compact layout.
      for (const Member* m : effective_members(v.as_object())) {
        key(m->key);
        value(m->value);
      }
      end_object();
      return;
    }
  }
}

std::string to_string(const Value& v, Layout layout) {
  std::string out;
  Writer writer(out, layout);
  writer.value(v);
  return out;
}

}  // namespace archipelago::json
