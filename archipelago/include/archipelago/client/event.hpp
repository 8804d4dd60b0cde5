#pragma once
// What the server's messages do to the connected client, and the events they produce for the core.
// handle_server_message takes every message the socket queued after "Connected", in order, updates
// the client and gives at most one Event; every failure is an Error event, and a message that fails
// leaves the client as it was (a whole item history that does not resolve keeps the one held).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "archipelago/client/client.hpp"
#include "archipelago/client/print.hpp"
#include "archipelago/error.hpp"
#include "archipelago/item.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/player.hpp"
#include "archipelago/protocol/bounce.hpp"
#include "archipelago/protocol/room.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "archipelago/util/signed_duration.hpp"

namespace archipelago {

// One change a "RoomUpdate" made. Each holds the value from before the change, except
// CheckedLocations, which holds what became checked.
struct UpdatedField {
  struct Tags {
    std::unordered_set<Name> previous{};
  };
  struct Permissions {
    protocol::PermissionMap previous{};
  };
  struct HintCost {
    // The hint cost in points (hint_cost x own locations / 100).
    std::uint64_t previous_points = 0;
    std::uint64_t previous_location_check_points = 0;
  };
  struct HintPoints {
    std::int64_t previous = 0;
  };
  struct Players {
    // The records that were replaced, in the message's order.
    std::vector<PlayerHandle> replaced{};
  };
  struct CheckedLocations {
    // Named in the own game, in the message's order; each at most once.
    std::vector<Location> locations{};
  };
  using Value = std::variant<Tags, Permissions, HintCost, HintPoints, Players, CheckedLocations>;

  Value value;
};

struct Event {
  // The connect sequence has finished (made by the connection update).
  struct Connected {};
  // What a "RoomUpdate" changed, in the order of UpdatedField's kinds; empty when it held no field.
  struct Updated {
    std::vector<UpdatedField> fields{};
  };
  struct Print {
    PrintMessage message;
  };
  // The items are in the client's received_items; this is the message's index.
  struct ReceivedItems {
    std::uint64_t index = 0;
  };
  struct Error {
    ClientError error;
  };
  // A bounce that is not a DeathLink, as received.
  struct Bounced {
    protocol::Bounced bounce{};
  };
  struct DeathLink {
    std::string source{};
    std::optional<std::string> cause{};
    std::unordered_set<Name> tags{};
    std::optional<std::unordered_set<Name>> games{};
    std::optional<std::unordered_set<std::uint32_t>> slots;
    // The death's time on the local clock.
    TimePoint time{};
    // The death's time as the server sent it.
    TimePoint server_time{};
  };
  struct KeyChanged {
    std::string key{};
    json::Value value{};
    std::optional<json::Value> original_value{};
    // The player whose slot made the change, when the server named one.
    std::optional<PlayerHandle> player{};
  };

  enum class Kind : std::uint8_t {
    Connected,
    Updated,
    Print,
    ReceivedItems,
    Error,
    Bounced,
    DeathLink,
    KeyChanged
  };
  // Alternatives in the order of Kind.
  using Value = std::variant<Connected, Updated, Print, ReceivedItems, Error, Bounced, DeathLink, KeyChanged>;

  Value value;

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
};

// Applies one server message to the client, consuming it; gives one event or none. Answers are
// matched to pending requests by order alone.
std::optional<Event> handle_server_message(Client& client, protocol::ServerMessage message);

// The error for a message the connect sequence did not expect where it awaited `expected`:
// InvalidPacket with the server's text for "InvalidPacket", UnexpectedResponse otherwise.
ClientError unexpected_response(protocol::ServerMessage message, std::string_view expected);

}  // namespace archipelago
