/*
 * Reads integers that arrive as JSON strings, such as "42", into 32-bit unsigned or 64-bit signed
 * values; a bare JSON number is refused.
 */
#include "archipelago/protocol/number_string.hpp"

#include "archipelago/record/read.hpp"

namespace archipelago::protocol {

namespace {

// The parser's own error text becomes the message, and the position stays empty because only the
// value is at hand here, not the reader.
template <class T, class Parse>
std::expected<T, json::Error> read_number_string(const json::Value& value, Parse parse) {
  if (!value.is_string()) return std::unexpected(record::invalid_type(value, "a string"));
  auto n = parse(value.as_string());
  if (!n) return std::unexpected(json::Error{std::string(n.error()), std::nullopt});
  return *n;
}

}  // namespace

std::expected<std::uint32_t, json::Error> read_u32_string(const json::Value& value) {
  return read_number_string<std::uint32_t>(value, parse_u32_text);
}

std::expected<std::int64_t, json::Error> read_i64_string(const json::Value& value) {
  return read_number_string<std::int64_t>(value, parse_i64_text);
}

}  // namespace archipelago::protocol
