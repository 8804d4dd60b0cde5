/*
 * Translates between colour names and TextColor values and reads a JSON value into a NetworkText
 * with the tagged-or-fallback reader that prints also use. The codec at the end lets the record
 * layer read a TextColor, through the same name table.
 */
#include "archipelago/protocol/network_text.hpp"

#include <array>

#include "archipelago/record/read.hpp"
#include "tagged_or_fallback.hpp"

namespace archipelago::protocol {

namespace {

// A name's position is its TextColor value, in both directions, so the order must follow the enum:
// "red" stands at index 3 and is read as the TextColor with value 3.
constexpr std::array<std::string_view, 18> color_names = {
    "bold",  "underline", "black",  "red",      "green",     "yellow",  "blue",       "magenta", "cyan",
    "white", "black_bg",  "red_bg", "green_bg", "yellow_bg", "blue_bg", "magenta_bg", "cyan_bg", "white_bg"};

constexpr std::array<std::string_view, 6> kind_names = {"player_id",   "player_name",   "item_id",
                                                        "location_id", "entrance_name", "color"};

// The match is exact, including case: "red" is found, "Red" gives nullopt.
std::optional<TextColor> color_named(std::string_view name) {
  for (std::size_t i = 0; i < color_names.size(); ++i) {
    if (color_names[i] == name) return static_cast<TextColor>(i);
  }
  return std::nullopt;
}

}  // namespace

// The value must be below 18, the number of names, since it is used directly as the index.
std::string_view color_name(TextColor color) noexcept {
  return color_names[static_cast<std::size_t>(color)];
}

std::expected<NetworkText, json::Error> read_network_text(json::Value&& value) {
  return detail::read_tagged_or_fallback<NetworkText>(std::move(value), kind_names, network_text_error);
}

}  // namespace archipelago::protocol

namespace archipelago::record {

// A colour's name, or an object with that name as its only key and null as its value.
std::expected<protocol::TextColor, json::Error> Codec<protocol::TextColor>::read(json::Value&& value) {
  // Stays empty both for a wrong shape and for an unknown name, so both end in the same error.
  // "red" and {"red": null} give the same colour, while "pink" and {"red": 1} are refused.
  std::optional<protocol::TextColor> color;
  if (value.is_string()) {
    color = protocol::color_named(value.as_string());
  } else if (value.is_object() && value.as_object().size() == 1 &&
             value.as_object().front().value.is_null()) {
    color = protocol::color_named(value.as_object().front().key);
  }
  if (!color) return std::unexpected(invalid_type(value, "enum TextColor"));
  return *color;
}

}  // namespace archipelago::record
