/*
 * Describes the room in RoomInfo, the two answers to a connection attempt in Connected and
 * ConnectionRefused, and later changes in RoomUpdate, whose optionals mark what a message left
 * out. The generic record code reads and writes them from their ARCHIPELAGO_RECORD lists.
 * Permission and SlotType are bare JSON numbers instead of objects, so they have no record and go
 * through the Codec specialisations at the end.
 */
#pragma once
// Records with which the server describes the room and answers the client's Connect.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/protocol/items.hpp"
#include "archipelago/protocol/time.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::protocol {

struct NetworkVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  // The JSON key is "class" (a trailing underscore is dropped from a member's name).
  std::string class_;

  // Compares class_ too, so equal major, minor and build numbers are not enough for equality.
  friend bool operator==(const NetworkVersion&, const NetworkVersion&) = default;
};
ARCHIPELAGO_RECORD(NetworkVersion, (major, minor, build, class_))

// One of the numbers 0, 1, 2, 6 and 7, kept as that number.
struct Permission {
  // The type itself admits any 8-bit number, so code that fills it must keep to the set; write
  // emits whatever is held.
  std::uint8_t value = 0;
  friend constexpr bool operator==(Permission, Permission) = default;
};

struct PermissionMap {
  Permission release;
  Permission collect;
  Permission remaining;

  friend bool operator==(const PermissionMap&, const PermissionMap&) = default;
};
ARCHIPELAGO_RECORD(PermissionMap, (release, collect, remaining))

// One of the numbers 0, 1 and 2, kept as that number.
struct SlotType {
  std::uint8_t value = 0;
  friend constexpr bool operator==(SlotType, SlotType) = default;
};

struct NetworkSlot {
  Name name;
  Name game;
  SlotType type;
  // The key is required even for a slot without members, which needs an empty array.
  std::vector<std::uint32_t> group_members;

  friend bool operator==(const NetworkSlot&, const NetworkSlot&) = default;
};
ARCHIPELAGO_RECORD(NetworkSlot, (name, game, type, group_members))

struct RoomInfo {
  NetworkVersion version;
  NetworkVersion generator_version;
  std::unordered_set<Name> tags;
  bool password = false;
  PermissionMap permissions;
  std::uint8_t hint_cost = 0;
  std::uint64_t location_check_points = 0;
  std::unordered_set<Name> games;
  std::unordered_map<Name, std::string> datapackage_checksums;
  std::string seed_name;
  TimePoint time;

  friend bool operator==(const RoomInfo&, const RoomInfo&) = default;
};
ARCHIPELAGO_RECORD(RoomInfo, (version, generator_version, tags, password, permissions, hint_cost,
                              location_check_points, games, datapackage_checksums, seed_name, time))

struct ConnectionRefused {
  std::vector<std::string> errors;

  friend bool operator==(const ConnectionRefused&, const ConnectionRefused&) = default;
};
ARCHIPELAGO_RECORD(ConnectionRefused, (errors))

struct Connected {
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  std::vector<NetworkPlayer> players;
  std::vector<std::int64_t> missing_locations;
  std::vector<std::int64_t> checked_locations;
  json::Value slot_data;
  // Keys travel as strings of decimal digits.
  std::unordered_map<std::uint32_t, NetworkSlot> slot_info;
  // Signed, unlike location_check_points, so it can hold a negative number.
  std::int64_t hint_points = 0;

  friend bool operator==(const Connected&, const Connected&) = default;
};
ARCHIPELAGO_RECORD(Connected, (team, slot, players, missing_locations, checked_locations, slot_data,
                               slot_info, hint_points))

// Every field is optional; null counts as absent.
struct RoomUpdate {
  // An empty array gives an engaged, empty set, while a missing key gives nullopt; test
  // has_value() before replacing known state.
  std::optional<std::unordered_set<Name>> tags;
  // When present, it must hold all three permissions, because PermissionMap has no optional field.
  std::optional<PermissionMap> permissions;
  std::optional<std::uint8_t> hint_cost;
  std::optional<std::uint64_t> location_check_points;
  std::optional<std::int64_t> hint_points;
  std::optional<std::vector<NetworkPlayer>> players;
  std::optional<std::vector<std::int64_t>> checked_locations;

  friend bool operator==(const RoomUpdate&, const RoomUpdate&) = default;
};
// Absent fields are written as null, since no omission rule is set, and read back as absent.
ARCHIPELAGO_RECORD(RoomUpdate, (tags, permissions, hint_cost, location_check_points, hint_points, players,
                                checked_locations))

}  // namespace archipelago::protocol

// A refusal without the key reads as an empty list, so callers must cope with no reason given. The
// specialisation has to be visible before the record is first read.
template <>
inline constexpr archipelago::record::Presence
    archipelago::record::presence<&archipelago::protocol::ConnectionRefused::errors> =
        archipelago::record::Presence::Defaulted;

// Permission{6} is written as 6, not as {"value":6}. Keep this declaration beside the type, so
// that each place reading or writing PermissionMap sees it.
template <>
struct archipelago::record::Codec<archipelago::protocol::Permission> {
  static std::expected<archipelago::protocol::Permission, json::Error> read(json::Value&& value);
  static void write(json::Writer& w, archipelago::protocol::Permission p) { w.unsigned_number(p.value); }
};

// Separate from Permission's codec because the accepted sets differ: 6 is a permission but not a
// slot type.
template <>
struct archipelago::record::Codec<archipelago::protocol::SlotType> {
  static std::expected<archipelago::protocol::SlotType, json::Error> read(json::Value&& value);
  static void write(json::Writer& w, archipelago::protocol::SlotType t) { w.unsigned_number(t.value); }
};
