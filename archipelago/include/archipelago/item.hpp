#pragma once
// Items and locations resolved to names, a placed item resolved to names and players, and an entry
// of the item history. These are the records the rest of the client passes around; the tables that
// name them are in game.hpp.

#include <cstdint>
#include <string>

#include "archipelago/name.hpp"
#include "archipelago/player.hpp"

namespace archipelago {

// An item named from a game's data package, or a placeholder name "<item #{id}>" where the package
// has no name for the id. The id is always the one the server sent.
struct Item {
  Name name{};
  // The game whose data package the id belongs to.
  Name game{};
  std::int64_t id = 0;

  friend bool operator==(const Item&, const Item&) = default;
};

// A location, named like an Item; its placeholder is "<location #{id}>".
struct Location {
  Name name{};
  Name game{};
  std::int64_t id = 0;

  friend bool operator==(const Location&, const Location&) = default;
};

// A placed item (a NetworkItem) resolved to names and players. Copies share the two players.
struct LocatedItem {
  // Named from the receiving player's game.
  Item item{};
  // Named from the sending player's game (or the built-in game for the ids -1 and -2).
  Location location{};
  // The player in whose world the location lies (the finder).
  PlayerHandle sender{};
  // The player who gets the item.
  PlayerHandle receiver{};
  std::uint8_t flags = 0;

  // "item {id} ({name}) at location {id} ({name}) from {sender alias} for {receiver alias}".
  std::string text() const;
};

// One entry of the item history: the item, named in the own game; its location, named in the
// finder's game; `sender` the finder, `receiver` the own player; and its position in the history.
struct ReceivedItem : LocatedItem {
  // The message's index plus the item's position in the message.
  std::uint64_t index = 0;
};

}  // namespace archipelago
