#pragma once
// One game's data package: item and location names with their ids, and the package's checksum.
// The same record comes inside the server's "DataPackage" message and makes up a cache file.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "archipelago/json/reader.hpp"
#include "archipelago/name.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::protocol {

// Name to id. Open addressing: a large package is hundreds of thousands of entries, read at once.
using NameIds = boost::unordered_flat_map<Name, std::int64_t, std::hash<Name>>;

struct GameData {
  NameIds item_name_to_id;
  NameIds location_name_to_id;
  std::string checksum;

  friend bool operator==(const GameData&, const GameData&) = default;
};
ARCHIPELAGO_RECORD(GameData, (item_name_to_id, location_name_to_id, checksum))

// Text bytes per name in a data package, a little under most packages' ("name":id,): a reader
// sizes the name table from it before reading one.
inline constexpr std::size_t package_bytes_per_name = 32;

// A cache file's whole content: one compact object, members in declaration order.
void write_game_data(const GameData& data, std::string& out);

// A cache file read straight from its text; errors carry their position, and only whitespace may
// follow the record.
std::expected<GameData, json::Error> read_game_data(std::string_view text);

}  // namespace archipelago::protocol

namespace archipelago {

// Data packages by game name, as the cache and the "DataPackage" message give them.
using DataPackages = std::unordered_map<Name, protocol::GameData>;

}  // namespace archipelago
