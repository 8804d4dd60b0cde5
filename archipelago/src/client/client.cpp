/*
 * Builds a Client from the server's RoomInfo and Connected messages and resolves the ids in
 * printed text against it. The build goes in order: players, then server pseudo-players, game
 * tables, the client's own game and locations, and last the plain fields; the first inconsistency
 * ends it with a ProtocolViolation. Later lookups lean on what the build has checked, such as the
 * client's own player and game being present. Text parts are resolved one by one through the
 * player, then that player's game, then the name table of that game.
 */
#include "archipelago/client/client.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "access.hpp"
#include "archipelago/client/print.hpp"

namespace archipelago {
namespace {

using PV = ProtocolViolation;

// Takes team before slot, as the player keys do, while MissingPlayer is filled slot first.
ProtocolViolation missing_player(std::uint32_t team, std::uint32_t slot) {
  return PV{PV::MissingPlayer{slot, team}};
}

}  // namespace

std::uint64_t next_generation() noexcept {
  static std::atomic<std::uint64_t> last{0};
  // `fetch_add` returns the old value, so the first caller gets 1 and 0 is never handed out at the
  // start. Relaxed order is enough, since callers need distinct numbers and no ordering of other
  // memory.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const Game& Client::own_game() const noexcept {
  // Built with the client and never removed.
  return games_.find(own_game_)->second;
}

std::uint64_t Client::hint_cost_points() const noexcept {
  // The cost is a percentage of all locations, checked or not, rounded down: 10 with 255 locations
  // gives 2550 / 100 = 25. Widening first keeps the product out of 32-bit arithmetic.
  return std::uint64_t{hint_cost_} * locations_.size() / 100;
}

std::expected<PlayerHandle, ProtocolViolation> Client::player(std::uint32_t team, std::uint32_t slot) const {
  if (const auto it = players_.find({team, slot}); it != players_.end()) return it->second;
  // A team up to the highest one that no player belongs to still has its server pseudo-player; it is
  // made when asked for, so that a team number cannot make the client hold one per team below it.
  if (slot == 0 && team <= highest_team_) return server_player(team);
  // Reached for a nonzero slot that nobody holds, and for slot 0 of a team above the highest.
  return std::unexpected(missing_player(team, slot));
}

// Dereferences the lookup untested: the build refuses a client whose own team and slot are not
// among its players.
PlayerHandle own_player(const Client& client) {
  return client.players().find({client.team(), client.slot()})->second;
}

std::expected<Client, ClientError> build_connected_client(Socket socket, protocol::RoomInfo room_info,
                                                          DataPackages data_packages,
                                                          protocol::Connected connected,
                                                          ServerTimeOffset server_time_offset) {
  GameMap games;
  extend_game_lookups(games, std::move(data_packages));
  return build_connected_client_from_tables(std::move(socket), std::move(room_info), std::move(games),
                                            std::move(connected), server_time_offset);
}

std::expected<Client, ClientError> build_connected_client_from_tables(Socket socket,
                                                                      protocol::RoomInfo room_info,
                                                                      GameMap games,
                                                                      protocol::Connected connected,
                                                                      ServerTimeOffset server_time_offset) {
  // `std::ranges::max` below needs at least one element.
  if (connected.players.empty()) return std::unexpected(PV{PV::NoPlayers{}});
  const std::uint32_t highest_team =
      std::ranges::max(connected.players, {}, &protocol::NetworkPlayer::team).team;

  Client client;
  auto& players = client.players_;
  for (protocol::NetworkPlayer& network_player : connected.players) {
    const auto info = connected.slot_info.find(network_player.slot);
    if (info == connected.slot_info.end())
      return std::unexpected(PV{PV::MissingSlotInfo{network_player.slot}});
    std::vector<PlayerHandle> members;
    members.reserve(info->second.group_members.size());
    for (const std::uint32_t member : info->second.group_members) {
      // Members are looked up among the players entered so far, so a group must come after its
      // members in the list; otherwise the build ends with MissingPlayer.
      const auto found = players.find({network_player.team, member});
      if (found == players.end()) return std::unexpected(missing_player(network_player.team, member));
      members.push_back(found->second);
    }
    // Only the alias and the members are moved from; the team is read again below. If a team and
    // slot are listed twice, the later entry wins.
    players.insert_or_assign(PlayerKey{network_player.team, network_player.slot},
                             std::make_shared<const Player>(Player{
                                 std::move(network_player.alias), std::move(members), network_player.name,
                                 info->second.game, network_player.team, network_player.slot}));
  }
  // The teams of the players hold their pseudo-players; any other team's is made on first use.
  std::vector<std::uint32_t> teams;
  teams.reserve(connected.players.size());
  for (const protocol::NetworkPlayer& network_player : connected.players)
    teams.push_back(network_player.team);
  // `unique` drops only neighbouring duplicates, hence the sort: teams 1, 0, 1 become 0, 1, 1 and
  // then 0, 1.
  std::ranges::sort(teams);
  const auto [last, end] = std::ranges::unique(teams);
  teams.erase(last, end);
  // Assigning means that a listed player with slot 0 gives way to the pseudo-player.
  for (const std::uint32_t team : teams) players.insert_or_assign(PlayerKey{team, 0}, server_player(team));
  client.highest_team_ = highest_team;
  // `own_player` depends on this check. Pseudo-players are already entered, so slot 0 of a listed
  // team passes here.
  if (!players.contains({connected.team, connected.slot})) {
    return std::unexpected(missing_player(connected.team, connected.slot));
  }

  client.games_ = std::move(games);
  for (const Name& game : room_info.games) {
    // A game of the room without a data package still gets an entry, built from its name alone;
    // tables already loaded are kept.
    if (!client.games_.contains(game)) client.games_.emplace(game, Game(game));
  }

  const auto own_info = connected.slot_info.find(connected.slot);
  // The loop above checked slot info for listed players only, so a client in slot 0 can still fail
  // here.
  if (own_info == connected.slot_info.end()) return std::unexpected(PV{PV::MissingSlotInfo{connected.slot}});
  const auto own_game = client.games_.find(own_info->second.game);
  if (own_game == client.games_.end()) {
    return std::unexpected(PV{PV::MissingDataPackage{own_info->second.game}});
  }
  // Taken from the table's own key, which is what `own_game` later looks up without a test.
  client.own_game_ = own_game->first;

  for (const std::int64_t id : connected.missing_locations) {
    if (auto checked = location_name_check(own_game->second, id); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    client.locations_.insert_or_assign(id, false);
  }
  for (const std::int64_t id : connected.checked_locations) {
    if (auto checked = location_name_check(own_game->second, id); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    // Runs after the missing locations, so an id in both lists ends up as checked. The map holds
    // every location with its state, the set only the checked ones.
    client.locations_.insert_or_assign(id, true);
    client.checked_locations_.insert(id);
  }

  // Fresh numbers for both, so a generation remembered from another client cannot match this one.
  Client::Access::history_replaced(client);
  Client::Access::locations_changed(client);
  // The checks are all behind; on an earlier error the socket is still in the parameter and is
  // destroyed with it.
  client.socket_ = std::move(socket);
  client.server_time_offset_ = server_time_offset;
  client.seed_name_ = std::move(room_info.seed_name);
  client.tags_ = std::move(room_info.tags);
  client.version_ = {room_info.version.major, room_info.version.minor, room_info.version.build};
  client.generator_version_ = {room_info.generator_version.major, room_info.generator_version.minor,
                               room_info.generator_version.build};
  client.password_ = room_info.password;
  client.permissions_ = room_info.permissions;
  client.hint_cost_ = room_info.hint_cost;
  client.location_check_points_ = room_info.location_check_points;
  client.team_ = connected.team;
  client.slot_ = connected.slot;
  client.slot_data_ = std::move(connected.slot_data);
  client.hint_points_ = connected.hint_points;
  return client;
}

std::expected<TextPart, ProtocolViolation> resolve_text_part(const Client& client,
                                                             protocol::NetworkText part) {
  namespace text = protocol::network_text;
  // Player numbers in text parts are slots without a team, so they are read within the client's
  // own team.
  const std::uint32_t team = client.team();
  return std::visit(
      [&](auto&& value) -> std::expected<TextPart, ProtocolViolation> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, text::PlayerId>) {
          auto player = client.player(team, value.text);
          if (!player) return std::unexpected(std::move(player.error()));
          return TextPart{TextPart::Player{std::move(*player)}};
        } else if constexpr (std::is_same_v<T, text::PlayerName>) {
          return TextPart{TextPart::PlayerName{std::move(value.text)}};
        } else if constexpr (std::is_same_v<T, text::ItemId>) {
          auto player = client.player(team, value.player);
          if (!player) return std::unexpected(std::move(player.error()));
          // The same item id can mean different things in different games, so the receiving part's
          // player selects the table.
          auto game = game_of(client.games(), **player);
          if (!game) return std::unexpected(std::move(game.error()));
          auto item = item_name_lookup(*game, value.text);
          if (!item) return std::unexpected(std::move(item.error()));
          // The three lowest flag bits become separate booleans: flags 5 gives true, false, true.
          // The player handle is moved last, once its game has been used.
          return TextPart{TextPart::Item{std::move(*item), (value.flags & 1) != 0, (value.flags & 2) != 0,
                                         (value.flags & 4) != 0, std::move(*player)}};
        } else if constexpr (std::is_same_v<T, text::LocationId>) {
          auto player = client.player(team, value.player);
          if (!player) return std::unexpected(std::move(player.error()));
          auto game = game_of(client.games(), **player);
          if (!game) return std::unexpected(std::move(game.error()));
          auto location = location_name_lookup(*game, value.text);
          if (!location) {
            // The lookup's own failure is replaced by one naming the id and the game searched.
            return std::unexpected(PV{PV::MissingLocation{value.text, game->get().name()}});
          }
          return TextPart{TextPart::Location{std::move(*location), std::move(*player)}};
        } else if constexpr (std::is_same_v<T, text::EntranceName>) {
          return TextPart{TextPart::EntranceName{std::move(value.text)}};
        } else if constexpr (std::is_same_v<T, text::Color>) {
          return TextPart{TextPart::Color{std::move(value.text), value.color}};
        } else {
          // A new alternative in the variant stops compilation here instead of passing as plain
          // text.
          static_assert(std::is_same_v<T, text::Text>);
          return TextPart{TextPart::Text{std::move(value.text)}};
        }
      },
      std::move(part));
}

// Keeps the order of the parts; one that cannot be resolved fails the whole message, and the parts
// done so far are dropped.
std::expected<PrintMessage::Parts, ProtocolViolation> resolve_text_parts(
    const Client& client, std::vector<protocol::NetworkText> parts) {
  PrintMessage::Parts resolved;
  resolved.reserve(parts.size());
  for (protocol::NetworkText& part : parts) {
    auto one = resolve_text_part(client, std::move(part));
    if (!one) return std::unexpected(std::move(one.error()));
    resolved.push_back(std::move(*one));
  }
  return resolved;
}

}  // namespace archipelago
