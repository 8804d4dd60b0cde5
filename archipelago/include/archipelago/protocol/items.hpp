#pragma once
// Records of the server messages that carry items, plain prints, data packages and data-storage
// answers, and the two shared records other messages embed (NetworkItem, NetworkPlayer).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/protocol/game_data.hpp"
#include "archipelago/record/declare.hpp"
#include "archipelago/util/usize.hpp"

namespace archipelago::protocol {

// An item placed in the multiworld.
struct NetworkItem {
  std::int64_t item = 0;
  std::int64_t location = 0;
  // The slot that found the item (ReceivedItems) or that receives it (LocationInfo).
  std::uint32_t player = 0;
  std::uint8_t flags = 0;

  friend bool operator==(const NetworkItem&, const NetworkItem&) = default;
};
ARCHIPELAGO_RECORD(NetworkItem, (item, location, player, flags))

struct NetworkPlayer {
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  std::string alias;
  Name name;

  friend bool operator==(const NetworkPlayer&, const NetworkPlayer&) = default;
};
ARCHIPELAGO_RECORD(NetworkPlayer, (team, slot, alias, name))

struct ReceivedItems {
  // The item-history index of the first entry of `items`.
  Usize index;
  std::vector<NetworkItem> items;

  friend bool operator==(const ReceivedItems&, const ReceivedItems&) = default;
};
ARCHIPELAGO_RECORD(ReceivedItems, (index, items))

struct LocationInfo {
  std::vector<NetworkItem> locations;

  friend bool operator==(const LocationInfo&, const LocationInfo&) = default;
};
ARCHIPELAGO_RECORD(LocationInfo, (locations))

// The payload of "Print".
struct PlainPrint {
  std::string text;

  friend bool operator==(const PlainPrint&, const PlainPrint&) = default;
};
ARCHIPELAGO_RECORD(PlainPrint, (text))

struct DataPackageObject {
  std::unordered_map<Name, GameData> games;

  friend bool operator==(const DataPackageObject&, const DataPackageObject&) = default;
};
ARCHIPELAGO_RECORD(DataPackageObject, (games))

struct DataPackage {
  DataPackageObject data;

  friend bool operator==(const DataPackage&, const DataPackage&) = default;
};
ARCHIPELAGO_RECORD(DataPackage, (data))

struct InvalidPacket {
  std::string text;

  friend bool operator==(const InvalidPacket&, const InvalidPacket&) = default;
};
ARCHIPELAGO_RECORD(InvalidPacket, (text))

struct Retrieved {
  std::unordered_map<std::string, json::Value> keys;

  friend bool operator==(const Retrieved&, const Retrieved&) = default;
};
ARCHIPELAGO_RECORD(Retrieved, (keys))

struct SetReply {
  std::string key;
  json::Value value;
  std::optional<json::Value> original_value;
  std::optional<std::uint32_t> slot;

  friend bool operator==(const SetReply&, const SetReply&) = default;
};
ARCHIPELAGO_RECORD(SetReply, (key, value, original_value, slot))

}  // namespace archipelago::protocol
