/*
 * Decodes UTF-8 one character at a time by strict rules and sorts code points into printable and
 * not. Validation walks the decoder over the whole text, so both accept the same sequences. The
 * printable test looks only at the code point.
 */
#include "dovemark/mossling/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace dovemark::mossling {

std::optional<Utf8Char> decode_utf8(std::string_view bytes, std::size_t at) noexcept {
  if (at >= bytes.size()) return std::nullopt;
  const auto b = static_cast<std::uint8_t>(bytes[at]);
  if (b < 0x80) return Utf8Char{b, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1Fu;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0Fu;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07u;
  } else {
    return std::nullopt;
  }
  // The subtraction cannot wrap, since at is below the size here. A sequence cut off by the end is
  // refused before its bytes are read.
  if (bytes.size() - at < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<std::uint8_t>(bytes[at + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // Indexed by length: a smaller value is an overlong form. The bytes C0 80 decode to 0, below
  // 0x80, and are refused.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{cp, len};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    auto c = decode_utf8(bytes, i);
    if (!c) return false;
    i += c->length;
  }
  return true;
}

namespace {

struct Range {
  char32_t first, last;
};

// Controls, format characters, separators other than the space, private use and the noncharacters
// of the Basic Multilingual Plane, in ascending order. The per-plane noncharacters xFFFE and xFFFF
// are tested separately.
constexpr Range not_printable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

}  // namespace

bool is_printable(char32_t c) noexcept {
  if ((c & 0xFFFE) == 0xFFFE) return false;
  // Finds the first range starting after c, so only the one before it can hold c. For 0xA1 that is
  // 0x7F to 0xA0, which ends below it: printable. The table must stay ascending.
  auto it = std::upper_bound(std::begin(not_printable), std::end(not_printable), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  if (it == std::begin(not_printable)) return true;
  --it;
  return c > it->last;
}

}  // namespace dovemark::mossling
