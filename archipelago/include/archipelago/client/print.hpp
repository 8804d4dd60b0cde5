#pragma once
// A printed message of the server, resolved: its text parts name players, items and locations, and
// its further fields hold the players and the placed item behind it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "archipelago/item.hpp"
#include "archipelago/player.hpp"
#include "archipelago/protocol/network_text.hpp"

namespace archipelago {

// One resolved part of a printed message. Kinds in the order of the server's parts.
struct TextPart {
  struct Player {
    PlayerHandle player{};
  };
  struct PlayerName {
    std::string text{};
  };
  struct Item {
    archipelago::Item item{};
    bool progression = false;  // flag bit 0
    bool useful = false;       // flag bit 1
    bool trap = false;         // flag bit 2
    // The player who owns the item.
    PlayerHandle player{};
  };
  struct Location {
    archipelago::Location location{};
    // The player in whose world it lies.
    PlayerHandle player{};
  };
  struct EntranceName {
    std::string text{};
  };
  struct Color {
    std::string text{};
    protocol::TextColor color = protocol::TextColor::Bold;
  };
  struct Text {
    std::string text{};
  };
  using Value = std::variant<Player, PlayerName, Item, Location, EntranceName, Color, Text>;

  Value value;
};

// One printed event, resolved; the kinds and their order are those of the server's print events. A
// plain "Print" becomes Unknown with one Text part.
struct PrintMessage {
  using Parts = std::vector<TextPart>;

  struct ItemSend {
    Parts parts{};
    PlayerHandle receiving{};
    LocatedItem item{};
  };
  struct ItemCheat {
    Parts parts{};
    PlayerHandle receiving{};
    LocatedItem item{};
    std::uint32_t team = 0;
  };
  struct Hint {
    Parts parts{};
    PlayerHandle receiving{};
    LocatedItem item{};
    bool found = false;
  };
  struct Join {
    Parts parts{};
    PlayerHandle player{};
    std::vector<std::string> tags{};
  };
  struct Part {
    Parts parts{};
    PlayerHandle player{};
  };
  struct Chat {
    Parts parts{};
    PlayerHandle player{};
    std::string message{};
  };
  struct ServerChat {
    Parts parts{};
    std::string message{};
  };
  struct Tutorial {
    Parts parts{};
  };
  struct TagsChanged {
    Parts parts{};
    PlayerHandle player{};
    std::vector<std::string> tags{};
  };
  struct CommandResult {
    Parts parts{};
  };
  struct AdminCommandResult {
    Parts parts{};
  };
  struct Goal {
    Parts parts{};
    PlayerHandle player{};
  };
  struct Release {
    Parts parts{};
    PlayerHandle player{};
  };
  struct Collect {
    Parts parts{};
    PlayerHandle player{};
  };
  struct Countdown {
    Parts parts{};
    std::uint64_t countdown = 0;
  };
  struct Unknown {
    Parts parts{};
  };
  using Value = std::variant<ItemSend, ItemCheat, Hint, Join, Part, Chat, ServerChat, Tutorial, TagsChanged,
                             CommandResult, AdminCommandResult, Goal, Release, Collect, Countdown, Unknown>;

  Value value;

  // The parts of any kind.
  const Parts& parts() const noexcept;
  // The parts' texts joined with nothing between them: a player's alias, an item's or a location's
  // name, every other part its text. The further fields add nothing.
  std::string text() const;
};

}  // namespace archipelago
