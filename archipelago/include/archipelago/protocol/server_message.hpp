#pragma once
// The messages of the server, one JSON array of them per WebSocket text frame, each keyed by "cmd".

#include <array>
#include <expected>
#include <string_view>
#include <variant>
#include <vector>

#include "archipelago/json/reader.hpp"
#include "archipelago/protocol/bounce.hpp"
#include "archipelago/protocol/items.hpp"
#include "archipelago/protocol/network_print.hpp"
#include "archipelago/protocol/room.hpp"

namespace archipelago::protocol {

// The index is the kind's number, in the order of the "cmd" texts of server_commands.
using ServerMessage =
    std::variant<RoomInfo, ConnectionRefused, Connected, ReceivedItems, LocationInfo, RoomUpdate, PlainPrint,
                 NetworkPrint, DataPackage, Bounced, InvalidPacket, Retrieved, SetReply>;

inline constexpr std::array<std::string_view, std::variant_size_v<ServerMessage>> server_commands = {
    "RoomInfo",  "ConnectionRefused", "Connected", "ReceivedItems", "LocationInfo", "RoomUpdate", "Print",
    "PrintJSON", "DataPackage",       "Bounced",   "InvalidPacket", "Retrieved",    "SetReply"};

// The "cmd" text of a message's kind.
std::string_view command_name(const ServerMessage& message) noexcept;

// Every message of one frame, in order, or the first error; a failed frame yields no message at all.
// Errors carry their position in the frame.
std::expected<std::vector<ServerMessage>, json::Error> read_server_messages(std::string_view frame);

// One element of the frame's array at the reader's place.
std::expected<ServerMessage, json::Error> read_server_message(json::Reader& reader);

}  // namespace archipelago::protocol
