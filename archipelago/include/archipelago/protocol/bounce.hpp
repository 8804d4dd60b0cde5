#pragma once
// Bounces (messages the server relays to other clients) and the one kind this client understands,
// the DeathLink.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/protocol/time.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::protocol {

// The data of a DeathLink bounce.
struct DeathLink {
  TimePoint time;
  std::optional<std::string> cause;
  // The name of the player who died.
  std::string source;

  friend bool operator==(const DeathLink&, const DeathLink&) = default;
};
ARCHIPELAGO_RECORD(DeathLink, (time, cause, source))

// The bounce's raw `data` when it is not a DeathLink; absent when the JSON had none or null.
struct GenericBounceData {
  std::optional<json::Value> value;

  friend bool operator==(const GenericBounceData&, const GenericBounceData&) = default;
};

using BounceData = std::variant<DeathLink, GenericBounceData>;

// One bounce, the same shape sent (the Bounce command) and received ("Bounced").
struct Bounce {
  BounceData data;
  std::optional<std::unordered_set<Name>> games;
  std::optional<std::unordered_set<std::uint32_t>> slots;
  std::optional<std::unordered_set<Name>> tags;

  friend bool operator==(const Bounce&, const Bounce&) = default;
};

using Bounced = Bounce;

// The received payload before the DeathLink rule.
struct InternalBounced {
  std::optional<std::unordered_set<Name>> games;
  std::optional<std::unordered_set<std::uint32_t>> slots;
  std::optional<std::unordered_set<Name>> tags;
  std::optional<json::Value> data;

  friend bool operator==(const InternalBounced&, const InternalBounced&) = default;
};
ARCHIPELAGO_RECORD(InternalBounced, (games, slots, tags, data))

// The tag "DeathLink", interned once and shared.
const Name& death_link_tag();

// A "Bounced" payload (the message without "cmd"). With the tag "DeathLink" the data must read as a
// DeathLink, otherwise the whole message fails; there is no fallback to a generic bounce.
std::expected<Bounced, json::Error> read_bounced(json::Value&& payload);

}  // namespace archipelago::protocol

// A DeathLink array has exactly three elements; a longer one has its own text.
template <>
inline constexpr archipelago::record::ArrayExcess
    archipelago::record::array_excess<archipelago::protocol::DeathLink> =
        archipelago::record::ArrayExcess::FewerElementsInArray;
