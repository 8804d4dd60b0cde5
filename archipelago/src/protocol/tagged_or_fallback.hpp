#pragma once
// The untagged reading shared by printed-message parts and print events: first the kind named by
// "type" (an object member, or an array's first element; a kind's text or its number), read as that
// kind's record; failing that, the same value read as the last alternative, from an object only.
// The reasons of both failures are dropped in favour of one fixed error text.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/mp11.hpp>

#include "archipelago/json/value.hpp"
#include "archipelago/record/read.hpp"

namespace archipelago::protocol::detail {

template <std::size_t N>
std::optional<std::size_t> tagged_kind(const json::Value& tag, const std::array<std::string_view, N>& names) {
  if (tag.is_string()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == tag.as_string()) return i;
    }
    return std::nullopt;
  }
  if (tag.kind() == json::Kind::Unsigned && tag.as_unsigned() < N)
    return static_cast<std::size_t>(tag.as_unsigned());
  return std::nullopt;
}

// The kind and the kind's own record value (a copy: the fallback still needs the whole value).
template <std::size_t N>
std::optional<std::pair<std::size_t, json::Value>> split_tag(const json::Value& value,
                                                             const std::array<std::string_view, N>& names) {
  if (value.is_object()) {
    const json::Value* tag = nullptr;
    json::Object rest;
    rest.reserve(value.as_object().size());
    for (const json::Member& m : value.as_object()) {
      if (m.key == "type") {
        if (tag != nullptr) return std::nullopt;
        tag = &m.value;
      } else {
        rest.push_back(m);
      }
    }
    if (tag == nullptr) return std::nullopt;
    auto kind = tagged_kind(*tag, names);
    if (!kind) return std::nullopt;
    return std::pair{*kind, json::Value(std::move(rest))};
  }
  if (value.is_array() && !value.as_array().empty()) {
    const json::Array& a = value.as_array();
    auto kind = tagged_kind(a.front(), names);
    if (!kind) return std::nullopt;
    return std::pair{*kind, json::Value(json::Array(a.begin() + 1, a.end()))};
  }
  return std::nullopt;
}

// `names` holds the "type" texts of every alternative but the last, in order.
template <class Variant>
std::expected<Variant, json::Error> read_tagged_or_fallback(
    json::Value&& value, const std::array<std::string_view, std::variant_size_v<Variant> - 1>& names,
    std::string_view error_text) {
  constexpr std::size_t tagged = std::variant_size_v<Variant> - 1;
  if (auto split = split_tag(value, names)) {
    auto attempt = boost::mp11::mp_with_index<tagged>(split->first, [&](auto I) -> std::optional<Variant> {
      auto kind = record::read<std::variant_alternative_t<I, Variant>>(std::move(split->second));
      if (!kind) return std::nullopt;
      return Variant(std::in_place_index<I>, std::move(*kind));
    });
    if (attempt) return std::move(*attempt);
  }
  if (value.is_object()) {
    auto fallback = record::read<std::variant_alternative_t<tagged, Variant>>(std::move(value));
    if (fallback) return Variant(std::in_place_index<tagged>, std::move(*fallback));
  }
  return std::unexpected(json::Error{std::string(error_text), std::nullopt});
}

}  // namespace archipelago::protocol::detail
