#include "dovemark/mossling/printable.hpp"

#include <algorithm>
#include <iterator>

namespace dovemark::mossling {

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
  auto it = std::upper_bound(std::begin(not_printable), std::end(not_printable), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  if (it == std::begin(not_printable)) return true;
  --it;
  return c > it->last;
}

}  // namespace dovemark::mossling
