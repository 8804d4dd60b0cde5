#pragma once
// Decimal integers written as text (the protocol's numbers inside JSON strings, and map keys that are
// numbers). An optional "+" (the signed form also takes "-"), then one or more ASCII digits and nothing
// else; leading zeros are allowed.

#include <cstdint>
#include <expected>
#include <string_view>

namespace archipelago::record {

namespace number_text {
inline constexpr std::string_view empty = "cannot parse integer from empty string";
inline constexpr std::string_view invalid_digit = "invalid digit found in string";
inline constexpr std::string_view too_large = "number too large to fit in target type";
inline constexpr std::string_view too_small = "number too small to fit in target type";
}  // namespace number_text

// The error is one of the texts above, found as the digits are read from left to right.
std::expected<std::uint32_t, std::string_view> parse_u32_text(std::string_view text) noexcept;
std::expected<std::int64_t, std::string_view> parse_i64_text(std::string_view text) noexcept;

}  // namespace archipelago::record
