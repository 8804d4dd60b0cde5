#pragma once
// The room the connect benchmarks run: Moss plays the first of the fixture's generated games, with
// that game's first 50 locations; every generated game is in the room's data package.

#include <cstddef>
#include <utility>
#include <vector>

#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/room.hpp"

namespace dovemark::bench {

inline testing::RoomOptions generated_room(std::vector<testing::GeneratedGame> games) {
  testing::RoomOptions options;
  testing::RoomSlot slot;
  slot.name = "Moss";
  slot.game = games[0].name;
  for (std::size_t i = 0; i < 50; ++i) slot.locations.push_back(games[0].location_name_to_id[i].second);
  options.slots.push_back(std::move(slot));
  options.games = std::move(games);
  return options;
}

}  // namespace dovemark::bench
