/*
 * Keeps one shared "Archipelago" name and builds from it a new immutable player for the given
 * team.
 */
#include "archipelago/player.hpp"

namespace archipelago {

const Name& archipelago_name() {
  static const Name name("Archipelago");
  return name;
}

PlayerHandle server_player(std::uint32_t team) {
  return std::make_shared<const Player>(
      Player{archipelago_name().str(), {}, archipelago_name(), archipelago_name(), team, 0});
}

}  // namespace archipelago
