#pragma once
// The connected client: the state of one authenticated connection to an Archipelago server, from the
// server's "Connected" until the connection is dropped. build_connected_client makes it from the
// handshake's records; handle_server_message (event.hpp) keeps it current and the requests
// (requests.hpp) send through it. Everyone else reads it.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archipelago/client/game.hpp"
#include "archipelago/client/print.hpp"
#include "archipelago/client/reply.hpp"
#include "archipelago/client/server_time.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/error.hpp"
#include "archipelago/item.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/player.hpp"
#include "archipelago/protocol/network_text.hpp"
#include "archipelago/protocol/room.hpp"

namespace archipelago {

// A server version without its class text.
struct Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// The answer to a Get: key to value, as "Retrieved" holds it.
using RetrievedKeys = std::unordered_map<std::string, json::Value>;

class Client {
 public:
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  // Sends client messages and queues what the server sends. The connection update and the core send
  // and receive through it.
  Socket& socket() noexcept { return socket_; }
  const Socket& socket() const noexcept { return socket_; }

  const ServerTimeOffset& server_time_offset() const noexcept { return server_time_offset_; }
  const std::string& seed_name() const noexcept { return seed_name_; }
  // The own slot's item history in the order received (entries may repeat an index after a resend).
  const std::vector<ReceivedItem>& received_items() const noexcept { return received_items_; }
  // Changes whenever the history is replaced rather than extended (a new client, a history from
  // index 0) and never takes a value twice, across clients too: what a reader derived from the
  // entries it has seen still holds while it is unchanged.
  std::uint64_t history_generation() const noexcept { return history_generation_; }
  // Get requests waiting for their "Retrieved", oldest first.
  std::size_t pending_gets() const noexcept { return pending_gets_.size(); }
  // LocationScouts waiting for their "LocationInfo"; this client never sends one.
  std::size_t pending_scouts() const noexcept { return pending_scouts_.size(); }
  const json::Value& slot_data() const noexcept { return slot_data_; }
  const std::unordered_set<Name>& tags() const noexcept { return tags_; }
  // One entry per game of the room: tables where a data package was given, name-only otherwise.
  const GameMap& games() const noexcept { return games_; }
  // Every player of the room, and the server pseudo-player at slot 0 of each of their teams.
  const std::map<PlayerKey, PlayerHandle>& players() const noexcept { return players_; }
  // Every location of the own slot, true when it counts as checked.
  const std::map<std::int64_t, bool>& locations() const noexcept { return locations_; }
  // Changes whenever `locations` changes and never takes a value twice, across clients too.
  std::uint64_t locations_generation() const noexcept { return locations_generation_; }
  // The locations the server has reported as checked.
  const std::set<std::int64_t>& checked_locations() const noexcept { return checked_locations_; }
  // The game that names the own slot's locations and received items.
  const Game& own_game() const noexcept;
  std::uint64_t location_check_points() const noexcept { return location_check_points_; }
  std::int64_t hint_points() const noexcept { return hint_points_; }
  std::uint32_t team() const noexcept { return team_; }
  std::uint32_t slot() const noexcept { return slot_; }
  const Version& version() const noexcept { return version_; }
  const Version& generator_version() const noexcept { return generator_version_; }
  bool password() const noexcept { return password_; }
  const protocol::PermissionMap& permissions() const noexcept { return permissions_; }
  // Percent of the own slot's location count.
  std::uint8_t hint_cost() const noexcept { return hint_cost_; }
  // hint_cost x the number of own locations / 100, rounded down.
  std::uint64_t hint_cost_points() const noexcept;

  // A handle to the player at (team, slot), or MissingPlayer. Slot 0 of any team up to the highest
  // team of the players is the server pseudo-player, also of a team that no player belongs to.
  std::expected<PlayerHandle, ProtocolViolation> player(std::uint32_t team, std::uint32_t slot) const;

  // The dispatch's and the requests' way in, the only code that changes a Client; defined inside
  // the library only.
  struct Access;

 private:
  friend std::expected<Client, ClientError> build_connected_client(Socket socket,
                                                                   protocol::RoomInfo room_info,
                                                                   DataPackages data_packages,
                                                                   protocol::Connected connected,
                                                                   ServerTimeOffset server_time_offset);
  friend std::expected<Client, ClientError> build_connected_client_from_tables(
      Socket socket, protocol::RoomInfo room_info, GameMap games, protocol::Connected connected,
      ServerTimeOffset server_time_offset);

  Client() = default;

  Socket socket_;
  ServerTimeOffset server_time_offset_;
  std::string seed_name_;
  std::vector<ReceivedItem> received_items_;
  std::uint64_t history_generation_ = 0;
  std::deque<ReplySender<std::vector<LocatedItem>>> pending_scouts_;
  std::deque<ReplySender<RetrievedKeys>> pending_gets_;
  json::Value slot_data_;
  std::unordered_set<Name> tags_;
  GameMap games_;
  std::map<PlayerKey, PlayerHandle> players_;
  std::map<std::int64_t, bool> locations_;
  std::uint64_t locations_generation_ = 0;
  std::set<std::int64_t> checked_locations_;
  Name own_game_;  // its key in games_
  std::uint64_t location_check_points_ = 0;
  std::int64_t hint_points_ = 0;
  std::uint32_t team_ = 0;
  std::uint32_t slot_ = 0;
  std::uint32_t highest_team_ = 0;  // of the players in "Connected"
  Version version_;
  Version generator_version_;
  bool password_ = false;
  protocol::PermissionMap permissions_;
  std::uint8_t hint_cost_ = 0;
};

// Builds the client from the socket and the handshake's records, consuming them. Fails with the first
// of NoPlayers, MissingSlotInfo, MissingPlayer, MissingDataPackage and MissingLocation that the
// checks meet, in their order: players and their groups, the own player, the games, the own slot's
// game, its locations.
std::expected<Client, ClientError> build_connected_client(Socket socket, protocol::RoomInfo room_info,
                                                          DataPackages data_packages,
                                                          protocol::Connected connected,
                                                          ServerTimeOffset server_time_offset);
// The same from tables already built from the data packages (extend_game_lookups into an empty map),
// so that the tables can be built off the polling thread while the handshake goes on.
std::expected<Client, ClientError> build_connected_client_from_tables(Socket socket,
                                                                      protocol::RoomInfo room_info,
                                                                      GameMap games,
                                                                      protocol::Connected connected,
                                                                      ServerTimeOffset server_time_offset);

// The own slot's player; always present.
PlayerHandle own_player(const Client& client);

// A server text part resolved with the client's players and games (players of the own team). Fails
// with MissingPlayer, MissingDataPackage, MissingItem or MissingLocation.
std::expected<TextPart, ProtocolViolation> resolve_text_part(const Client& client,
                                                             protocol::NetworkText part);
// Every part in order; the first failure fails the whole list.
std::expected<PrintMessage::Parts, ProtocolViolation> resolve_text_parts(
    const Client& client, std::vector<protocol::NetworkText> parts);

}  // namespace archipelago
