#pragma once
// Numbers that the protocol writes as JSON strings of decimal digits: the keys of
// Connected.slot_info and the ids inside printed-message parts. A JSON number is not accepted.

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/number_text.hpp"

namespace archipelago::protocol {

using record::parse_i64_text;
using record::parse_u32_text;

// The readers of one JSON value: a string holding the number, or
// "invalid type: {found}, expected a string".
std::expected<std::uint32_t, json::Error> read_u32_string(const json::Value& value);
std::expected<std::int64_t, json::Error> read_i64_string(const json::Value& value);

// A record field holding a number written as a string.
template <class T>
requires std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t>
struct NumberString {
  T value{};

  constexpr NumberString() = default;
  constexpr NumberString(T v) noexcept : value(v) {}
  // Comparisons go through this conversion, as with Usize.
  constexpr operator T() const noexcept { return value; }
};

}  // namespace archipelago::protocol

template <class T>
struct archipelago::record::Codec<archipelago::protocol::NumberString<T>> {
  static std::expected<archipelago::protocol::NumberString<T>, json::Error> read(json::Value&& value) {
    auto n = [&] {
      if constexpr (std::is_same_v<T, std::uint32_t>) {
        return archipelago::protocol::read_u32_string(value);
      } else {
        return archipelago::protocol::read_i64_string(value);
      }
    }();
    if (!n) return std::unexpected(std::move(n.error()));
    return archipelago::protocol::NumberString<T>(*n);
  }
};
