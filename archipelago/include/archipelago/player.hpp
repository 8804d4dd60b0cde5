#pragma once
// A player of the room as the connected client resolved it. A Player is made once and never changed:
// holders share it, and a change (a new alias) makes a new Player that replaces the old one in the
// client's players map, while every handle held elsewhere keeps the record it had.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archipelago/name.hpp"

namespace archipelago {

struct Player;

// A shared, read-only player. Never null where this library hands one out.
using PlayerHandle = std::shared_ptr<const Player>;

struct Player {
  // The name the player goes by: shown in printed messages, the source of its DeathLinks.
  std::string alias{};
  // For a group slot, its members in the slot's order; empty otherwise.
  std::vector<PlayerHandle> group_members{};
  // The slot's player name.
  Name name{};
  Name game{};
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
};

// The key of a player in the client's players map, ordered by team, then slot.
struct PlayerKey {
  std::uint32_t team = 0;
  std::uint32_t slot = 0;

  friend constexpr bool operator==(const PlayerKey&, const PlayerKey&) = default;
  friend constexpr auto operator<=>(const PlayerKey&, const PlayerKey&) = default;
};

// The name of the server's own game and of its pseudo-players: "Archipelago".
const Name& archipelago_name();

// The server's pseudo-player of a team: alias, name and game "Archipelago", no group members, slot 0.
PlayerHandle server_player(std::uint32_t team);

}  // namespace archipelago
