#pragma once
// A generated "DataPackage" answer of realistic shape and size, for benchmarks and large-input tests:
// many games, each with thousands of item and location names (10 to 40 bytes, some of them
// non-ASCII) and their ids, and a hex checksum. The same shape always gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dovemark::testing {

struct DataPackageShape {
  std::size_t games = 32;
  std::size_t items_per_game = 1600;
  std::size_t locations_per_game = 2600;
  std::uint64_t seed = 0x5EED;
};

struct GeneratedGame {
  std::string name;
  std::vector<std::pair<std::string, std::int64_t>> item_name_to_id;
  std::vector<std::pair<std::string, std::int64_t>> location_name_to_id;
  std::string checksum;
};

// The games of a data package; names are distinct within each table, ids distinct within each game.
std::vector<GeneratedGame> generate_games(const DataPackageShape& shape = {});

// The text of one server frame holding the games as a "DataPackage" message:
// [{"cmd":"DataPackage","data":{"games":{"<game>":{"item_name_to_id":{...},
// "location_name_to_id":{...},"checksum":"<hex>"},...}}}]. The default shape gives over 5 MB.
std::string datapackage_frame(const std::vector<GeneratedGame>& games);
std::string datapackage_frame(const DataPackageShape& shape = {});

}  // namespace dovemark::testing
