#pragma once
// UTF-8 as this system accepts it: well-formed sequences only (no stray continuation bytes, overlong
// forms, surrogates or code points past U+10FFFF). One check serves the JSON reader, which runs it on
// every non-ASCII byte of every string and so gets it inline, and the texts the edition reads and
// writes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace archipelago::utf8 {

// What `sequence_length` answers for a sequence that is not well-formed.
inline constexpr int malformed = 0;
inline constexpr int truncated = -1;  // well-formed so far, but the text ends inside it

// Length in bytes (1 to 4) of the well-formed sequence starting at `s`, which stands before `end`;
// `malformed` or `truncated` otherwise. The second byte's ranges are those of the Unicode standard's
// table of well-formed sequences, so a text is `truncated` only where the bytes it has could still
// begin a well-formed sequence.
inline int sequence_length(const char* s, const char* end) noexcept {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return malformed;
  }
  for (int i = 1; i < length; ++i) {
    if (s + i == end) return truncated;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < low || b > high) return malformed;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// The well-formed sequence starting at `at`; absent for a malformed or truncated one and at the end.
std::optional<Decoded> decode(std::string_view text, std::size_t at) noexcept;

bool is_valid(std::string_view text) noexcept;

// Appends the encoding of a code point up to U+10FFFF that is not a surrogate.
inline void append(std::string& out, char32_t code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

}  // namespace archipelago::utf8
