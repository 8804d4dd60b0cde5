/*
 * Turns one description into the options of a test room with two slots, Moss and Fern. Moss gets
 * items, locations and slot data holding the manifest and its fingerprint; Fern gets locations
 * alone.
 */
#include "dovemark/testing/moss_fern_room.hpp"

#include <string>

namespace dovemark::testing {

namespace json = archipelago::json;

RoomOptions moss_fern_room_options(const MossFernRoom& room) {
  RoomOptions options;
  options.seed_name = room.seed_name;
  RoomSlot moss;
  moss.name = "Moss";
  moss.game = "Mossling Randomizer";
  moss.items = room.moss_items;
  for (const auto& location : room.mossling_locations) moss.locations.push_back(location.second);
  moss.slot_data = json::Value(json::Object{
      {"manifest", room.manifest}, {"manifest_fingerprint", json::Value(room.manifest_fingerprint)}});
  RoomSlot fern;
  fern.name = "Fern";
  fern.game = "Fern Game";
  fern.locations = room.fern_locations;
  options.slots = {std::move(moss), std::move(fern)};

  RoomGame mossling;
  mossling.name = "Mossling Randomizer";
  mossling.item_name_to_id = room.mossling_items;
  mossling.location_name_to_id = room.mossling_locations;
  options.games = {std::move(mossling)};
  // When this is off, the Fern slot stays but its game has no entry in the games list. When on,
  // location 7 is named "Glade 7".
  if (room.fern_data_package) {
    RoomGame fern_game;
    fern_game.name = "Fern Game";
    for (std::int64_t id : room.fern_locations)
      fern_game.location_name_to_id.push_back({"Glade " + std::to_string(id), id});
    options.games.push_back(std::move(fern_game));
  }
  return options;
}

}  // namespace dovemark::testing
