#pragma once
// The JSON writer: a streaming writer that appends to a text buffer, in a compact or a pretty
// (two-space indented) layout.
//
// A record's writer decides its member order by the order of its calls. An untyped `Value` is
// written with the members of every object sorted by key in byte order, a repeated key written once
// with its last value. Strings are escaped as JSON requires (quotation mark, reverse solidus and
// control characters); everything else is written as UTF-8. Writing into memory never fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archipelago/json/value.hpp"

namespace archipelago::json {

enum class Layout : std::uint8_t {
  // No whitespace between tokens.
  Compact,
  // Every member on its own line, indented two spaces per level; "key": value; an empty array or
  // object as [] or {}; no line feed after the last closing bracket.
  Pretty,
};

class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) noexcept;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the innermost open object.
  void key(std::string_view key);

  void null();
  void boolean(bool b);
  void unsigned_number(std::uint64_t n);
  void signed_number(std::int64_t n);
  // A double in the protocol's form (see write_double); NaN and infinities as null.
  void float_number(double d);
  void string(std::string_view s);
  // An untyped value: object members sorted by key, a repeated key once with its last value.
  void value(const Value& v);

  std::string& out() noexcept { return out_; }

 private:
  void before_value();
  void newline();
  void begin_container(bool object);
  void end_container(bool object);

  struct Frame {
    bool object;
    bool empty;
  };

  std::string& out_;
  Layout layout_;
  std::vector<Frame> open_;
  bool after_key_ = false;
};

// Appends a JSON string literal of `s`.
void write_string_literal(std::string& out, std::string_view s);

// Appends a double: the shortest decimal that reads back to the same value, ".0" after an integral
// value, plain notation for magnitudes from 1e-5 up to but not including 1e16, otherwise one digit,
// an optional fraction and an exponent with its sign (1e+16, 2.5e-7). NaN and infinities give null.
void write_double(std::string& out, double d);

// An untyped value as compact or pretty text.
std::string to_string(const Value& v, Layout layout = Layout::Compact);

}  // namespace archipelago::json
