/*
 * Decodes one code point at an offset and validates whole strings; both functions leave judging
 * the bytes to `sequence_length`.
 */
#include "archipelago/util/utf8.hpp"

namespace archipelago::utf8 {

std::optional<Decoded> decode(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return std::nullopt;
  const char* s = text.data() + at;
  const int length = sequence_length(s, text.data() + text.size());
  if (length <= 0) return std::nullopt;
  // Indexed by sequence length. A 3-byte lead keeps four bits, so E2 80 A6 builds up as 0x2, 0x80,
  // 0x2026.
  static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[0]) & lead_bits[length];
  for (int i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
  return Decoded{cp, static_cast<std::size_t>(length)};
}

bool is_valid(std::string_view text) noexcept {
  const char* s = text.data();
  const char* end = s + text.size();
  while (s != end) {
    const int length = sequence_length(s, end);
    if (length <= 0) return false;
    s += length;
  }
  return true;
}

}  // namespace archipelago::utf8
