#pragma once
// The two-slot room that the end-to-end tests, the demo and the benchmarks run: Moss (slot 1) plays
// Mossling; Fern (slot 2) is another world whose finds make Moss's item history. Each caller says only
// what its room has of its own.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archipelago/json/value.hpp"
#include "archipelago/protocol/items.hpp"
#include "dovemark/testing/room.hpp"

namespace dovemark::testing {

struct MossFernRoom {
  std::string seed_name = "dovemark-test-seed";
  // Moss's item history in index order (found by Fern, slot 2, as a rule).
  std::vector<archipelago::protocol::NetworkItem> moss_items;
  // Mossling's data package; Moss's locations are the ids of its location table.
  std::vector<std::pair<std::string, std::int64_t>> mossling_items;
  std::vector<std::pair<std::string, std::int64_t>> mossling_locations;
  // Moss's slot data: {"manifest": manifest, "manifest_fingerprint": manifest_fingerprint}.
  archipelago::json::Value manifest = archipelago::json::Object{};
  std::string manifest_fingerprint = "launch-fp";
  // Fern's locations; its game's data package names each "Glade <id>" unless left out.
  std::vector<std::int64_t> fern_locations;
  bool fern_data_package = true;
};

RoomOptions moss_fern_room_options(const MossFernRoom& room);

}  // namespace dovemark::testing
