#pragma once
// One part of a printed message as the server sends it: a player, an item or a location by id, an
// entrance, coloured text, or plain text. Every part this client does not understand reads as plain
// text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/protocol/number_string.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::protocol {

enum class TextColor : std::uint8_t {
  Bold,
  Underline,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  White,
  BlackBg,
  RedBg,
  GreenBg,
  YellowBg,
  BlueBg,
  MagentaBg,
  CyanBg,
  WhiteBg,
};

// "bold", "underline", ..., "white_bg".
std::string_view color_name(TextColor color) noexcept;

namespace network_text {

struct PlayerId {
  NumberString<std::uint32_t> text;
  friend bool operator==(const PlayerId&, const PlayerId&) = default;
};
ARCHIPELAGO_RECORD(PlayerId, (text))

struct PlayerName {
  std::string text;
  friend bool operator==(const PlayerName&, const PlayerName&) = default;
};
ARCHIPELAGO_RECORD(PlayerName, (text))

struct ItemId {
  NumberString<std::int64_t> text;
  std::uint32_t player = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const ItemId&, const ItemId&) = default;
};
ARCHIPELAGO_RECORD(ItemId, (text, player, flags))

struct LocationId {
  NumberString<std::int64_t> text;
  std::uint32_t player = 0;
  friend bool operator==(const LocationId&, const LocationId&) = default;
};
ARCHIPELAGO_RECORD(LocationId, (text, player))

struct EntranceName {
  std::string text;
  friend bool operator==(const EntranceName&, const EntranceName&) = default;
};
ARCHIPELAGO_RECORD(EntranceName, (text))

struct Color {
  std::string text;
  TextColor color = TextColor::Bold;
  friend bool operator==(const Color&, const Color&) = default;
};
ARCHIPELAGO_RECORD(Color, (text, color))

// Plain text: also every part that reads as no other kind.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
ARCHIPELAGO_RECORD(Text, (text))

}  // namespace network_text

// The index is the kind's number; Text is the last.
using NetworkText = std::variant<network_text::PlayerId, network_text::PlayerName, network_text::ItemId,
                                 network_text::LocationId, network_text::EntranceName, network_text::Color,
                                 network_text::Text>;

inline constexpr std::string_view network_text_error =
    "data did not match any variant of untagged enum NetworkText";

std::expected<NetworkText, json::Error> read_network_text(json::Value&& value);

}  // namespace archipelago::protocol

template <>
struct archipelago::record::Codec<archipelago::protocol::TextColor> {
  static std::expected<archipelago::protocol::TextColor, json::Error> read(json::Value&& value);
};

template <>
struct archipelago::record::Codec<archipelago::protocol::NetworkText> {
  static std::expected<archipelago::protocol::NetworkText, json::Error> read(json::Value&& value) {
    return archipelago::protocol::read_network_text(std::move(value));
  }
};
