#pragma once
// Everything the client asks of the Archipelago server: one `ClientMessage` per command, written as
// one compact JSON object whose first member "cmd" names the command. The writer only appends text;
// the socket wraps each object in a one-element array and sends it as its own text frame. The client
// never reads these messages back, so there is no reader.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "archipelago/json/value.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/name.hpp"
#include "archipelago/protocol/bounce.hpp"
#include "archipelago/protocol/room.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::protocol {

// A slot's state as the protocol numbers it; written as its code. Only the goal is reported here.
enum class SlotStatus : std::uint8_t {
  Goal = 30,
};

// A hint's status as the protocol numbers it; written as its code. This client names none of them.
enum class HintStatus : std::uint8_t {};

// One operation of a `Set` command, written as {"operation": wire name, "value": operand}; the
// variants without an operand have no "value" member. Several variants share a wire name and differ
// in the operand's type.
namespace storage {

struct Replace {
  json::Value value;
};
struct Default {};
struct Add {
  double value = 0;
};
struct AddList {
  std::vector<json::Value> value;
};
struct Mul {
  double value = 0;
};
struct Pow {
  double value = 0;
};
struct Mod {
  double value = 0;
};
struct Floor {};
struct Ceil {};
struct Max {
  std::int64_t value = 0;
};
struct Min {
  std::int64_t value = 0;
};
struct And {
  std::int64_t value = 0;
};
struct Or {
  std::int64_t value = 0;
};
struct Xor {
  std::int64_t value = 0;
};
struct LeftShift {
  std::uint8_t value = 0;
};
struct RightShift {
  std::uint8_t value = 0;
};
struct Remove {
  json::Value value;
};
// A list index.
struct PopIndex {
  std::int64_t value = 0;
};
// An object key.
struct PopKey {
  std::string value;
};
struct UpdateList {
  std::vector<json::Value> value;
};
struct UpdateMap {
  std::unordered_map<std::string, json::Value> value;
};

ARCHIPELAGO_RECORD(Replace, (value))
ARCHIPELAGO_RECORD(Default, ())
ARCHIPELAGO_RECORD(Add, (value))
ARCHIPELAGO_RECORD(AddList, (value))
ARCHIPELAGO_RECORD(Mul, (value))
ARCHIPELAGO_RECORD(Pow, (value))
ARCHIPELAGO_RECORD(Mod, (value))
ARCHIPELAGO_RECORD(Floor, ())
ARCHIPELAGO_RECORD(Ceil, ())
ARCHIPELAGO_RECORD(Max, (value))
ARCHIPELAGO_RECORD(Min, (value))
ARCHIPELAGO_RECORD(And, (value))
ARCHIPELAGO_RECORD(Or, (value))
ARCHIPELAGO_RECORD(Xor, (value))
ARCHIPELAGO_RECORD(LeftShift, (value))
ARCHIPELAGO_RECORD(RightShift, (value))
ARCHIPELAGO_RECORD(Remove, (value))
ARCHIPELAGO_RECORD(PopIndex, (value))
ARCHIPELAGO_RECORD(PopKey, (value))
ARCHIPELAGO_RECORD(UpdateList, (value))
ARCHIPELAGO_RECORD(UpdateMap, (value))

}  // namespace storage

using DataStorageOperation =
    std::variant<storage::Replace, storage::Default, storage::Add, storage::AddList, storage::Mul,
                 storage::Pow, storage::Mod, storage::Floor, storage::Ceil, storage::Max, storage::Min,
                 storage::And, storage::Or, storage::Xor, storage::LeftShift, storage::RightShift,
                 storage::Remove, storage::PopIndex, storage::PopKey, storage::UpdateList,
                 storage::UpdateMap>;

// The commands. Each record's name is its "cmd" text; its fields are written in declaration order.

struct Connect {
  std::optional<std::string> password;
  std::optional<Name> game;
  Name name;
  std::string uuid;
  NetworkVersion version;
  std::uint8_t items_handling = 0;
  std::unordered_set<Name> tags;
  bool slot_data = true;
};
ARCHIPELAGO_RECORD(Connect, (password, game, name, uuid, version, items_handling, tags, slot_data))

struct ConnectUpdate {
  std::optional<std::uint8_t> items_handling;
  std::optional<std::vector<Name>> tags;
};
ARCHIPELAGO_RECORD(ConnectUpdate, (items_handling, tags))

struct Sync {};
ARCHIPELAGO_RECORD(Sync, ())

struct LocationChecks {
  std::vector<std::int64_t> locations;
};
ARCHIPELAGO_RECORD(LocationChecks, (locations))

struct LocationScouts {
  std::vector<std::int64_t> locations;
  // A protocol code below 10.
  std::uint8_t create_as_hint = 0;
};
ARCHIPELAGO_RECORD(LocationScouts, (locations, create_as_hint))

struct CreateHints {
  std::vector<std::int64_t> locations;
  std::uint32_t player = 0;
  HintStatus status{};
};
ARCHIPELAGO_RECORD(CreateHints, (locations, player, status))

struct UpdateHint {
  std::uint32_t player = 0;
  std::int64_t location = 0;
  HintStatus status{};
};
ARCHIPELAGO_RECORD(UpdateHint, (player, location, status))

struct StatusUpdate {
  SlotStatus status = SlotStatus::Goal;
};
ARCHIPELAGO_RECORD(StatusUpdate, (status))

struct Say {
  std::string text;
};
ARCHIPELAGO_RECORD(Say, (text))

struct GetDataPackage {
  // Absent asks for every game; the key is then left out.
  std::optional<std::vector<std::string>> games;
};
ARCHIPELAGO_RECORD(GetDataPackage, (games))

struct Get {
  std::vector<std::string> keys;
};
ARCHIPELAGO_RECORD(Get, (keys))

struct Set {
  std::string key;
  // Always written, also when it is null.
  json::Value default_;
  bool want_reply = false;
  std::vector<DataStorageOperation> operations;
};
ARCHIPELAGO_RECORD(Set, (key, default_, want_reply, operations))

struct SetNotify {
  std::vector<std::string> keys;
};
ARCHIPELAGO_RECORD(SetNotify, (keys))

// In the protocol's order; the index is the command's number. `Bounce` is the record shared with the
// received "Bounced" (bounce.hpp) and has a writer of its own.
using ClientMessage =
    std::variant<Connect, ConnectUpdate, Sync, LocationChecks, LocationScouts, CreateHints, UpdateHint,
                 StatusUpdate, Say, GetDataPackage, Bounce, Get, Set, SetNotify>;

// Appends the message as one compact JSON object. Writing into memory cannot fail, so there is no
// error to return.
void write_client_message(const ClientMessage& message, std::string& out);

// The record writers the message writer is made of.
void write_network_version(json::Writer& w, const NetworkVersion& version);
void write_storage_operation(json::Writer& w, const DataStorageOperation& operation);
// The members of a Bounce after "cmd" and the closing brace: the object is already open and its
// "cmd" written. A DeathLink bounce always carries the "DeathLink" tag, exactly once.
void write_bounce(json::Writer& w, const Bounce& bounce);

}  // namespace archipelago::protocol

template <>
inline constexpr archipelago::record::Omit
    archipelago::record::omit<&archipelago::protocol::GetDataPackage::games> =
        archipelago::record::Omit::WhenAbsent;

// Status codes are written as their numbers.
template <>
struct archipelago::record::Codec<archipelago::protocol::SlotStatus> {
  static void write(json::Writer& w, archipelago::protocol::SlotStatus s) {
    w.unsigned_number(static_cast<std::uint8_t>(s));
  }
};
template <>
struct archipelago::record::Codec<archipelago::protocol::HintStatus> {
  static void write(json::Writer& w, archipelago::protocol::HintStatus s) {
    w.unsigned_number(static_cast<std::uint8_t>(s));
  }
};
template <>
struct archipelago::record::Codec<archipelago::protocol::DataStorageOperation> {
  static void write(json::Writer& w, const archipelago::protocol::DataStorageOperation& operation) {
    archipelago::protocol::write_storage_operation(w, operation);
  }
};
