#pragma once
// The JSON reader: a whole-text parse into a `Value`, and the incremental `Reader` beneath it, with
// which the frame reader and the record readers walk a text one element or member at a time and stop
// at the first failure exactly where it happens.
//
// Error texts are fixed sentences ("EOF while parsing a list", "trailing comma", ...); an error read
// from text carries the line and column where reading stood, and its message() ends with
// " at line {line} column {column}". Lines and columns count from 1; a column counts bytes and names
// the byte at the reader's place (the offending character of a syntax error).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archipelago/json/value.hpp"

namespace archipelago::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error: the fixed text and, when it was raised while reading text, the position.
struct Error {
  std::string text;
  std::optional<Position> position;

  // The text, followed by " at line {line} column {column}" when a position is known.
  std::string message() const;
};

// The texts of the syntax errors.
namespace syntax {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_double_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

// Arrays and objects nest at most this many levels; the next level fails with "recursion limit
// exceeded". The outermost container counts as the first level.
inline constexpr std::size_t max_nesting = 127;

namespace detail {
// A container being built by Reader::read_value: its kind and where its entries begin on the stack.
struct OpenContainer {
  bool object;
  std::size_t start;
};
}  // namespace detail

// Incremental reader over one text. Whitespace is space, tab, line feed and carriage return.
//
// Containers are walked with begin_array/next_element and begin_object/next_key; a value at the
// reader's place is read whole with read_value, or passed over with skip_value. Every container
// entered counts towards the nesting limit, whether entered by begin_* or inside read_value; a value
// passed over with skip_value is checked for syntax whatever its depth (nothing of it is kept).
//
// A failed step leaves the reader standing at the place its error names; reading does not go on
// after a failure. A number beyond the double range ("number out of range") is named by its first
// byte; malformed UTF-8 by the first byte of the broken sequence; a "\u" escape of a lone trailing
// surrogate by its backslash.
class Reader {
 public:
  explicit Reader(std::string_view text) noexcept;

  // Skips whitespace and returns the next byte without consuming it; nullopt at the end of the text.
  std::optional<char> peek() noexcept;

  // Byte offset of the reader's place, and its line and column (counted when asked).
  std::size_t offset() const noexcept { return pos_; }
  // Length of the whole text.
  std::size_t size() const noexcept { return text_.size(); }
  Position position() const noexcept;
  Position position_at(std::size_t offset) const noexcept;

  // An error with the given text at the reader's place.
  Error error(std::string_view text) const;

  // Reads the value at the reader's place whole (after whitespace).
  std::expected<Value, Error> read_value();
  // The integer at the reader's place (after whitespace) when read_value would read it as one, read as
  // read_value reads it, the reader then standing after it; otherwise nullopt, the reader standing
  // before the value (past whitespace, as after peek) for read_value to read and report. Ids fill most
  // of a data package: this spares each one the machinery of a whole value.
  std::optional<Value> read_integer() noexcept;
  // Reads over the value at the reader's place without keeping it (same checks as read_value).
  std::expected<void, Error> skip_value();

  // Consumes "[" (after whitespace). Meant for a place where the caller saw "[" with peek(); any other
  // byte fails with "expected value", the end of the text with "EOF while parsing a value".
  std::expected<void, Error> begin_array();
  // Moves to the next element of the innermost open array: true when an element follows (the reader
  // then stands before it), false when the closing "]" was consumed. Raises "EOF while parsing a
  // list", "expected `,` or `]`", "trailing comma" and, after a comma at the end, "EOF while parsing a
  // value".
  std::expected<bool, Error> next_element();

  // Consumes "{" (after whitespace); the next byte must be "{" (otherwise as begin_array).
  std::expected<void, Error> begin_object();
  // Moves to the next member of the innermost open object: the key, with the reader standing after
  // its ":" and before the value; nullopt when the closing "}" was consumed. Raises "EOF while parsing
  // an object", "expected `,` or `}`", "trailing comma", "key must be a string", "expected `\"`" and
  // "expected `:`".
  std::expected<std::optional<std::string>, Error> next_key();
  // As next_key, without a string of its own: the key as it stands in the text, or decoded into a
  // buffer of the reader when it holds escapes; valid until the next step of the reader.
  std::expected<std::optional<std::string_view>, Error> next_key_view();

  // Whether a view lies in the text itself, and so stays valid after the reader's next step (a key
  // of next_key_view without escapes does).
  bool holds(std::string_view view) const noexcept {
    // std::less_equal orders pointers into different objects too.
    const std::less_equal<const char*> before;
    return before(text_.data(), view.data()) &&
           before(view.data() + view.size(), text_.data() + text_.size());
  }

  // Only whitespace may follow; otherwise "trailing characters".
  std::expected<void, Error> finish();

  // Whether skip_value holds what it passes over to the nesting limit too (off at first), so that a
  // text read straight into records fails where the same text read whole would.
  void set_skip_within_limit(bool on) noexcept { skip_within_limit_ = on; }

  // A place to come back to: a reading that went wrong is undone and the text read again another way.
  // A mark holds only within the container that was innermost when it was taken.
  struct Mark {
    std::size_t offset;
    std::size_t depth;
    std::size_t open;
    bool first;
  };
  Mark mark() const noexcept;
  void rewind(const Mark& mark) noexcept;

 private:
  struct Frame {
    bool first;
  };

  std::expected<void, Error> begin_container(char bracket);
  // After a step in the innermost open container: leaves it when `closed`; true when an entry follows.
  bool stepped(bool closed) noexcept;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> open_;  // open containers entered with begin_array/begin_object
  std::size_t depth_ = 0;    // every open container, also those inside read_value
  bool skip_within_limit_ = false;
  // Scratch space of read_value, kept so that reading many values reuses it: the finished entries of
  // the containers being built (an array element has an empty key), and those containers.
  std::vector<Member> stack_;
  std::vector<detail::OpenContainer> nest_;
  std::string key_scratch_;  // a key of next_key_view that holds escapes, decoded
};

// The whole text as one JSON value; only whitespace may follow it.
std::expected<Value, Error> parse(std::string_view text);

// The {found} text of a value in type errors: "boolean `true`", "integer `-5`",
// "floating point `1.0`", "string \"...\"", "null", "sequence", "map".
std::string found_text(const Value& value);

}  // namespace archipelago::json
