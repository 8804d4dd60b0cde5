#pragma once
// UTF-8 decoding for the texts the program reads (launch line, bridge replies) and writes (the error
// line on standard error).

#include <cstddef>
#include <optional>
#include <string_view>

namespace dovemark::mossling {

struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // bytes
};

// The well-formed sequence starting at `at`; absent for a stray, overlong, surrogate or out-of-range
// sequence and for one cut short by the end of the text.
std::optional<Utf8Char> decode_utf8(std::string_view bytes, std::size_t at) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

// Whether a character may be written as it is in a quoted text: not a control, format, separator
// (other than the space), private-use or noncharacter code point.
bool is_printable(char32_t c) noexcept;

}  // namespace dovemark::mossling
