/*
 * Reads permissions and slot types from JSON as 8-bit numbers and lets only listed codes through,
 * so that the cast to the protocol type never sees another number. Both codecs share one checking
 * function and differ in their lists.
 */
#include "archipelago/protocol/room.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "archipelago/record/read.hpp"

namespace archipelago::record {

namespace {

// An 8-bit number that must be one of `allowed`.
template <std::size_t N>
std::expected<std::uint8_t, json::Error> read_code(json::Value& value,
                                                   const std::array<std::uint8_t, N>& allowed,
                                                   std::string_view allowed_text) {
  auto n = record::read<std::uint8_t>(std::move(value));
  if (!n) return n;
  // A permission of 3 fits in 8 bits but is not listed, so it fails with "invalid value: 3,
  // expected one of: 0, 1, 2, 6, 7".
  if (std::find(allowed.begin(), allowed.end(), *n) == allowed.end()) {
    return std::unexpected(
        json::Error{fmt::format("invalid value: {}, expected one of: {}", *n, allowed_text), std::nullopt});
  }
  return n;
}

}  // namespace

std::expected<protocol::Permission, json::Error> Codec<protocol::Permission>::read(json::Value&& value) {
  // The text repeats the array for the error message only, so a new code must be added to both.
  auto n = read_code(value, std::array<std::uint8_t, 5>{0, 1, 2, 6, 7}, "0, 1, 2, 6, 7");
  if (!n) return std::unexpected(std::move(n.error()));
  return protocol::Permission{*n};
}

std::expected<protocol::SlotType, json::Error> Codec<protocol::SlotType>::read(json::Value&& value) {
  auto n = read_code(value, std::array<std::uint8_t, 3>{0, 1, 2}, "0, 1, 2");
  if (!n) return std::unexpected(std::move(n.error()));
  return protocol::SlotType{*n};
}

}  // namespace archipelago::record
