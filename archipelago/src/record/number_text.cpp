/*
 * Reads a whole text as a decimal integer and answers with the number or a fixed error text. One
 * leading plus sign is accepted, a minus only by the signed reader; a space is refused like any
 * other non-digit.
 */
#include "archipelago/record/number_text.hpp"

#include <limits>

namespace archipelago::record {

namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

}  // namespace

std::expected<std::uint32_t, std::string_view> parse_u32_text(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(number_text::empty);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(number_text::invalid_digit);
  std::uint64_t n = 0;
  // Digit by digit, so that whichever fault comes first is the one reported.
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected(number_text::invalid_digit);
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit: n was at most 4294967295 before it, so the 64-bit sum cannot wrap.
    // "4294967296x" thus ends as too large, before the x is seen.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(number_text::too_large);
  }
  return static_cast<std::uint32_t>(n);
}

std::expected<std::int64_t, std::string_view> parse_i64_text(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(number_text::empty);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(number_text::invalid_digit);
  // Accumulated toward the sign's side, so that the minimum is reachable.
  std::int64_t n = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected(number_text::invalid_digit);
    const std::int64_t d = c - '0';
    // For "-12", n goes from 0 to -1 to -12. The product is tested first, as the second step
    // builds on it.
    if (__builtin_mul_overflow(n, 10, &n) ||
        (negative ? __builtin_sub_overflow(n, d, &n) : __builtin_add_overflow(n, d, &n))) {
      return std::unexpected(negative ? number_text::too_small : number_text::too_large);
    }
  }
  return n;
}

}  // namespace archipelago::record
