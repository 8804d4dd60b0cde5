/*
 * Models a printed event as a variant of plain structs, each pairing the text in `data` with
 * whatever fields its kind carries. read_network_print takes the buffered payload and yields the
 * variant; the lists given to ARCHIPELAGO_RECORD tell the generic record code which members to
 * read and write. Several kinds have identical fields, so the alternative held, not its contents,
 * is what tells them apart. No field here is optional or defaulted, so a missing key makes the
 * read of that kind's record fail.
 */
#pragma once
// The payload of "PrintJSON": one printed event, its text as parts, and the facts behind it. An event
// whose kind this client does not know, or whose fields do not read, is Unknown with its text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/protocol/items.hpp"
#include "archipelago/protocol/network_text.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::protocol {

namespace network_print {

using Parts = std::vector<NetworkText>;

// As the variant's first alternative this is what a default-constructed NetworkPrint holds: an
// ItemSend with no parts, not an Unknown.
struct ItemSend {
  Parts data;
  std::uint32_t receiving = 0;
  NetworkItem item;
  friend bool operator==(const ItemSend&, const ItemSend&) = default;
};
// The list must follow declaration order, which is also the order of the array form: [data,
// receiving, item]. A member left out of it would be neither read nor written, yet operator==
// would still compare it.
ARCHIPELAGO_RECORD(ItemSend, (data, receiving, item))

struct ItemCheat {
  Parts data;
  std::uint32_t receiving = 0;
  NetworkItem item;
  std::uint32_t team = 0;
  friend bool operator==(const ItemCheat&, const ItemCheat&) = default;
};
ARCHIPELAGO_RECORD(ItemCheat, (data, receiving, item, team))

struct Hint {
  Parts data;
  std::uint32_t receiving = 0;
  NetworkItem item;
  // The initializer serves a default-built Hint and does not make the key optional; false is also
  // written out, since no omission rule is set.
  bool found = false;
  friend bool operator==(const Hint&, const Hint&) = default;
};
ARCHIPELAGO_RECORD(Hint, (data, receiving, item, found))

struct Join {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  // A vector, unlike RoomInfo::tags, so order and repeats count when two events are compared.
  std::vector<std::string> tags;
  friend bool operator==(const Join&, const Join&) = default;
};
ARCHIPELAGO_RECORD(Join, (data, team, slot, tags))

struct Part {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const Part&, const Part&) = default;
};
// Goal, Release and Collect list these same three fields. std::variant compares the index first,
// so a Part and a Goal with equal fields are still unequal.
ARCHIPELAGO_RECORD(Part, (data, team, slot))

struct Chat {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  std::string message;
  friend bool operator==(const Chat&, const Chat&) = default;
};
ARCHIPELAGO_RECORD(Chat, (data, team, slot, message))

struct ServerChat {
  Parts data;
  std::string message;
  friend bool operator==(const ServerChat&, const ServerChat&) = default;
};
ARCHIPELAGO_RECORD(ServerChat, (data, message))

struct Tutorial {
  Parts data;
  friend bool operator==(const Tutorial&, const Tutorial&) = default;
};
ARCHIPELAGO_RECORD(Tutorial, (data))

struct TagsChanged {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  std::vector<std::string> tags;
  friend bool operator==(const TagsChanged&, const TagsChanged&) = default;
};
ARCHIPELAGO_RECORD(TagsChanged, (data, team, slot, tags))

struct CommandResult {
  Parts data;
  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};
ARCHIPELAGO_RECORD(CommandResult, (data))

struct AdminCommandResult {
  Parts data;
  friend bool operator==(const AdminCommandResult&, const AdminCommandResult&) = default;
};
ARCHIPELAGO_RECORD(AdminCommandResult, (data))

struct Goal {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const Goal&, const Goal&) = default;
};
ARCHIPELAGO_RECORD(Goal, (data, team, slot))

struct Release {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const Release&, const Release&) = default;
};
ARCHIPELAGO_RECORD(Release, (data, team, slot))

struct Collect {
  Parts data;
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const Collect&, const Collect&) = default;
};
ARCHIPELAGO_RECORD(Collect, (data, team, slot))

struct Countdown {
  Parts data;
  std::uint64_t countdown = 0;
  friend bool operator==(const Countdown&, const Countdown&) = default;
};
ARCHIPELAGO_RECORD(Countdown, (data, countdown))

// Every event that reads as no other kind.
struct Unknown {
  // The text is all that survives: the kind the server named and its other fields have no place
  // here.
  Parts data;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
ARCHIPELAGO_RECORD(Unknown, (data))

}  // namespace network_print

// The index is the kind's number; Unknown is the last.
using NetworkPrint =
    std::variant<network_print::ItemSend, network_print::ItemCheat, network_print::Hint, network_print::Join,
                 network_print::Part, network_print::Chat, network_print::ServerChat, network_print::Tutorial,
                 network_print::TagsChanged, network_print::CommandResult, network_print::AdminCommandResult,
                 network_print::Goal, network_print::Release, network_print::Collect,
                 network_print::Countdown, network_print::Unknown>;

// Unknown still requires a `data` that reads as Parts, so a payload can fail even with that
// fallback.
inline constexpr std::string_view network_print_error =
    "data did not match any variant of untagged enum NetworkPrint";

// A "PrintJSON" payload (the message without "cmd").
std::expected<NetworkPrint, json::Error> read_network_print(json::Value&& payload);

}  // namespace archipelago::protocol
