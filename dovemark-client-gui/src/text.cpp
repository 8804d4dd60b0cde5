#include "text.hpp"

#include <cstddef>

#include "archipelago/util/utf8.hpp"

namespace dovemark::gui::text {
namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white-space character at `at`, or 0 when there is none. Only well-formed
// sequences count; any other byte is not white space.
std::size_t white_space_at(std::string_view s, std::size_t at) noexcept {
  const auto c = archipelago::utf8::decode(s, at);
  return c && is_white_space(c->code_point) ? c->length : 0;
}

// The start of the character that ends at `end` (exclusive).
std::size_t character_start_before(std::string_view s, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = white_space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t start = character_start_before(s, end);
    if (start < begin || white_space_at(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (i < s.size()) {
    const std::size_t n = white_space_at(s, i);
    if (n > 0) {
      if (in_word) words.push_back(s.substr(word_start, i - word_start));
      in_word = false;
      i += n;
    } else {
      if (!in_word) word_start = i;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(s.substr(word_start));
  return words;
}

}  // namespace dovemark::gui::text
