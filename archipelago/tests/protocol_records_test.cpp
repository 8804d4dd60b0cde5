/*
 * Checks that protocol records convert from JSON to the expected values and fail with exact error
 * texts. Most literals go through `parsed` into a json::Value and from there through record::read,
 * while whole server frames go through read_server_messages. `room_info` and `connected` are valid
 * baselines used by several tests, and `with` derives a changed copy of one, so a failing read can
 * be tied to a single member. `error_of` reduces a read to its error text, which lets one table
 * mix record types by storing a function pointer per row. The tests share no mutable state, so
 * their order does not matter.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "archipelago/protocol/items.hpp"
#include "archipelago/protocol/number_string.hpp"
#include "archipelago/protocol/room.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "archipelago/record/read.hpp"
#include "archipelago/record/write.hpp"

namespace archipelago::protocol {
namespace {

using namespace std::chrono_literals;

// Bad JSON in a test literal is recorded as a failure but does not stop the test: gtest's ASSERT
// macros need a void function, so this uses EXPECT and hands back a default value to carry on
// with.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Gives the conversion error without a position, or "" when the read succeeds, so success and
// failure rows can share one table column. T cannot be deduced from the argument and has to be
// named, as in error_of<RoomInfo>.
template <class T>
std::string error_of(std::string_view text) {
  auto r = record::read<T>(parsed(text));
  return r ? "" : r.error().text;
}

// `fields` with one member replaced (or added) as `key: value`; `value` empty removes it.
std::string with(std::string_view fields, std::string_view key, std::string_view value) {
  // Rebuilds the object member by member, so the order stays as it was and a repeated key would be
  // replaced at each occurrence. `fields` must be a JSON object. For example, with(room_info,
  // "hint_cost", "256") keeps the other members and swaps 10 for 256.
  json::Value v = parsed(fields);
  json::Object out;
  bool done = false;
  for (auto& m : v.as_object()) {
    if (m.key != key) {
      out.push_back(m);
    } else if (!value.empty()) {
      out.push_back({m.key, parsed(value)});
      done = true;
    } else {
      // Dropping the member still counts as having handled the key. Otherwise the append below
      // would run and try to parse the empty `value`. For the same reason, removing a key that is
      // not in `fields` records a parse failure.
      done = true;
    }
  }
  if (!done) out.push_back({std::string(key), parsed(value)});
  return json::to_string(json::Value(std::move(out)));
}

// Valid baseline that mixes the accepted forms: `version` is an object and `generator_version` an
// array of the same record, "AP" appears twice in `tags`, and the last key belongs to no field and
// must be ignored. Without that key there are 11 members, the count named in the array length
// error below.
constexpr std::string_view room_info = R"({
  "version": {"major": 0, "minor": 6, "build": 6, "class": "Version"},
  "generator_version": [0, 6, 1, "Version"],
  "tags": ["AP", "AP", "WebHost"], "password": false,
  "permissions": {"release": 6, "collect": 7, "remaining": 0},
  "hint_cost": 10, "location_check_points": 1, "games": ["Mossling", "Archipelago"],
  "datapackage_checksums": {"Mossling": "abc"}, "seed_name": "S1", "time": 1700000000.5,
  "a_key_added_later": {"x": 1}})";

TEST(RoomRecords, RoomInfoReads) {
  auto r = record::read<RoomInfo>(parsed(room_info));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->version, (NetworkVersion{0, 6, 6, "Version"}));
  EXPECT_EQ(r->generator_version, (NetworkVersion{0, 6, 1, "Version"}));
  EXPECT_EQ(r->tags, (std::unordered_set<Name>{Name("AP"), Name("WebHost")}));
  EXPECT_EQ(r->permissions.release, Permission{6});
  EXPECT_EQ(r->permissions.collect, Permission{7});
  EXPECT_EQ(r->hint_cost, 10);
  EXPECT_EQ(r->datapackage_checksums.at(Name("Mossling")), "abc");
  // The half second is exact in binary floating point, so the converted time can be compared for
  // equality without a tolerance.
  EXPECT_EQ(r->time, TimePoint(1700000000s + 500ms));
}

TEST(RoomRecords, Errors) {
  // Rows show which check answers first. A permission of 256 fails the u8 range, while 3 fits u8
  // and is then refused because it is not in the listed set. Array forms have two length errors:
  // too few elements name the struct and its field count, too many give just the expected count.
  // Six nulls are still too short for RoomUpdate, because an optional field keeps its place in an
  // array.
  const struct {
    std::string (*read)(std::string_view);
    std::string json;
    std::string_view error;
  } cases[] = {
      {error_of<RoomInfo>, with(room_info, "time", ""), "missing field `time`"},
      {error_of<RoomInfo>, with(room_info, "password", "1"), "invalid type: integer `1`, expected a boolean"},
      {error_of<RoomInfo>, with(room_info, "hint_cost", "256"), "invalid value: integer `256`, expected u8"},
      {error_of<RoomInfo>, with(room_info, "time", "\"1\""), "invalid type: string \"1\", expected f64"},
      {error_of<RoomInfo>, "[]", "invalid length 0, expected struct RoomInfo with 11 elements"},
      {error_of<ConnectionRefused>, R"({"errors": null})", "invalid type: null, expected a sequence"},
      {error_of<ConnectionRefused>, R"([["a"], ["b"]])", "invalid length 2, expected 1 element in sequence"},
      {error_of<NetworkVersion>, R"([0, 6, 6, "Version", 1])",
       "invalid length 5, expected 4 elements in sequence"},
      {error_of<NetworkVersion>, R"([0, 6, 6])",
       "invalid length 3, expected struct NetworkVersion with 4 elements"},
      {error_of<PermissionMap>, R"({"release": 3, "collect": 0, "remaining": 0})",
       "invalid value: 3, expected one of: 0, 1, 2, 6, 7"},
      {error_of<PermissionMap>, R"({"release": 0, "collect": 256, "remaining": 0})",
       "invalid value: integer `256`, expected u8"},
      {error_of<PermissionMap>, R"({"release": "1", "collect": 0, "remaining": 0})",
       "invalid type: string \"1\", expected u8"},
      {error_of<PermissionMap>, R"([0, 1])",
       "invalid length 2, expected struct PermissionMap with 3 elements"},
      {error_of<NetworkSlot>, R"({"name": "a", "game": "g", "type": 3, "group_members": []})",
       "invalid value: 3, expected one of: 0, 1, 2"},
      {error_of<NetworkSlot>, R"({"name": 1, "game": "g", "type": 0, "group_members": []})",
       "invalid type: integer `1`, expected a name"},
      {error_of<RoomUpdate>, "[null, null, null, null, null, null]",
       "invalid length 6, expected struct RoomUpdate with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.error) << c.json;
}

TEST(RoomRecords, ConnectionRefusedDefaultsToNoErrors) {
  // Both frames carry nothing but the message tag, once as an object and once as an array. A
  // missing `errors` reads as an empty list, whereas an explicit null is a type error, as the
  // table above shows.
  for (std::string_view frame : {R"([{"cmd": "ConnectionRefused"}])", R"([["ConnectionRefused"]])"}) {
    auto m = read_server_messages(frame);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(std::get<ConnectionRefused>(m->at(0)).errors.empty());
  }
  auto r = record::read<ConnectionRefused>(parsed(R"({"errors": ["InvalidSlot", "InvalidPassword"]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"InvalidSlot", "InvalidPassword"}));
}

// Valid baseline with both record forms side by side: the first player and slot "1" are objects,
// the second player and slot "2" are arrays. The `slot_info` keys are strings because JSON has no
// numeric keys, and they are parsed into numbers.
constexpr std::string_view connected = R"({"team": 0, "slot": 2,
  "players": [{"team": 0, "slot": 1, "alias": "A", "name": "Ann"}, [0, 2, "B", "Bob"]],
  "missing_locations": [-1, 5], "checked_locations": [], "slot_data": null,
  "slot_info": {"1": {"name": "Ann", "game": "Mossling", "type": 1, "group_members": []},
                "2": ["Bob", "Mossling", 2, [1, 3]]},
  "hint_points": -4})";

TEST(RoomRecords, ConnectedReads) {
  auto c = record::read<Connected>(parsed(connected));
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->players.at(1), (NetworkPlayer{0, 2, "B", Name("Bob")}));
  EXPECT_EQ(c->missing_locations, (std::vector<std::int64_t>{-1, 5}));
  EXPECT_TRUE(c->slot_data.is_null());
  EXPECT_EQ(c->slot_info.at(2), (NetworkSlot{Name("Bob"), Name("Mossling"), SlotType{2}, {1, 3}}));
  EXPECT_EQ(c->hint_points, -4);

  // Null is a legitimate value for `slot_data`, but the key itself is required. Treating null and
  // missing alike would break one of these two checks.
  EXPECT_EQ(error_of<Connected>(with(connected, "slot_data", "")), "missing field `slot_data`");
}

// What the writer makes of the room's records (the test room answers with it) reads back the same.
TEST(RoomRecords, WrittenRecordsReadBack) {
  // The round trip compares records and not texts, because the input holds things the record does
  // not keep, such as the repeated tag, the unknown key and the array forms.
  auto info = record::read<RoomInfo>(parsed(room_info));
  auto reply = record::read<Connected>(parsed(connected));
  ASSERT_TRUE(info && reply);
  EXPECT_EQ(record::read_text<RoomInfo>(record::to_json(*info)), *info);
  EXPECT_EQ(record::read_text<Connected>(record::to_json(*reply)), *reply);
  // The writer produces compact objects with the fields in record order. Slot 2 was read from an
  // array and still comes out as an object, so the form of the input is not remembered.
  EXPECT_EQ(record::to_json(info->permissions), R"({"release":6,"collect":7,"remaining":0})");
  EXPECT_EQ(record::to_json(reply->slot_info.at(2)),
            R"({"name":"Bob","game":"Mossling","type":2,"group_members":[1,3]})");
}

TEST(RoomRecords, SlotInfoKeys) {
  const std::string slot = R"({"name": "a", "game": "g", "type": 0, "group_members": []})";
  const struct {
    std::string_view key;
    std::string_view error;
  } cases[] = {
      {"7", ""},
      {"+7", ""},
      {"007", ""},
      {"-7", "invalid digit found in string"},
      {" 7", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
      {"4294967296", "number too large to fit in target type"},
  };
  // Keys follow the rules of number text: a plus sign and leading zeros are accepted, a space or a
  // minus sign is an invalid digit for an unsigned key, and 4294967296 is one above the largest
  // u32. The accepted spellings must also land on the same slot, 7, which is why those rows are
  // read a second time.
  for (const auto& c : cases) {
    const std::string info = "{\"" + std::string(c.key) + "\": " + slot + "}";
    EXPECT_EQ(error_of<Connected>(with(connected, "slot_info", info)), c.error) << c.key;
    if (c.error.empty()) {
      auto r = record::read<Connected>(parsed(with(connected, "slot_info", info)));
      EXPECT_TRUE(r && r->slot_info.contains(7)) << c.key;
    }
  }
  // The same slot written twice keeps the later value.
  auto r = record::read<std::unordered_map<std::uint32_t, NetworkSlot>>(
      parsed(R"({"3": ["a", "g", 0, []], "03": ["b", "g", 0, []]})"));
  // "3" and "03" are different JSON keys but both parse to 3, so the map ends up with one entry
  // and the second value, named "b", replaces the first.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(3).name, Name("b"));
}

TEST(RoomRecords, NumberStringReaders) {
  const struct {
    std::string_view json;
    std::expected<std::uint32_t, std::string> u32;
    std::expected<std::int64_t, std::string> i64;
  } cases[] = {
      {R"("7")", 7u, 7},
      {R"("-12")", std::unexpected("invalid digit found in string"), -12},
      {R"("-9223372036854775809")", std::unexpected("invalid digit found in string"),
       std::unexpected("number too small to fit in target type")},
      {"7", std::unexpected("invalid type: integer `7`, expected a string"),
       std::unexpected("invalid type: integer `7`, expected a string")},
      {"null", std::unexpected("invalid type: null, expected a string"),
       std::unexpected("invalid type: null, expected a string")},
  };
  // Strips the error down to its text so that results of both integer types compare directly with
  // the table. The return type is spelled out because the two return statements have different
  // types. In the table, u32 stops at the minus sign and never gets to a range check, while i64
  // reports the value one below its minimum as too small.
  auto text_of = [](auto r) -> std::expected<typename decltype(r)::value_type, std::string> {
    if (!r) return std::unexpected(r.error().text);
    return *r;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(read_u32_string(parsed(c.json))), c.u32) << c.json;
    EXPECT_EQ(text_of(read_i64_string(parsed(c.json))), c.i64) << c.json;
  }
}

TEST(RoomRecords, RoomUpdateFieldsAreAllOptional) {
  auto empty = record::read<RoomUpdate>(parsed("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RoomUpdate{});

  auto partial = record::read<RoomUpdate>(parsed(R"({"hint_cost": null, "checked_locations": [3]})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->hint_cost, std::nullopt);
  EXPECT_EQ(partial->checked_locations, (std::vector<std::int64_t>{3}));

  // Positions replace names here: the first element is `tags` and the third is `hint_cost`, so 5
  // lands in `hint_cost`. The nulls must be written out to reach the full seven elements.
  auto array = record::read<RoomUpdate>(parsed(R"([["AP"], null, 5, null, null, null, null])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->hint_cost, 5);
  EXPECT_EQ(array->tags, (std::unordered_set<Name>{Name("AP")}));
}

// Indexes and ids compare with plain numbers.
static_assert(Usize{3} == 3u && Usize{3} == Usize{3} && Usize{2} < 3 && Usize{} + 1 == 1);
// These checks run at compile time, so a broken comparison stops the build, and the operators used
// have to stay constexpr.
static_assert(NumberString<std::int64_t>{-12} == -12 && NumberString<std::uint32_t>{7} != 8u);

TEST(ItemRecords, NetworkItemForms) {
  // Four distinct values make a swapped pair of fields visible, since the array form depends
  // purely on the order item, location, player, flags.
  const NetworkItem expected{-5, -6, 3, 1};
  for (std::string_view text :
       {R"({"item": -5, "location": -6, "player": 3, "flags": 1})",
        R"({"flags": 1, "player": 3, "location": -6, "item": -5})", "[-5, -6, 3, 1]"}) {
    auto item = record::read<NetworkItem>(parsed(text));
    ASSERT_TRUE(item) << text;
    EXPECT_EQ(*item, expected);
  }
}

TEST(ItemRecords, Errors) {
  const struct {
    std::string (*read)(std::string_view);
    std::string_view json;
    std::string_view error;
  } cases[] = {
      {error_of<NetworkItem>, "[1, 2, -1, 0]", "invalid value: integer `-1`, expected u32"},
      {error_of<NetworkItem>, "[1, 2, 3, 256]", "invalid value: integer `256`, expected u8"},
      {error_of<NetworkItem>, "[1, 2, 3]", "invalid length 3, expected struct NetworkItem with 4 elements"},
      {error_of<ReceivedItems>, R"({"index": -1, "items": []})",
       "invalid value: integer `-1`, expected usize"},
      {error_of<ReceivedItems>, R"({"index": 2.0, "items": []})",
       "invalid type: floating point `2.0`, expected usize"},
      {error_of<LocationInfo>, R"({"locations": [[1, 2, 3, 4], [1, 2, 3]]})",
       "invalid length 3, expected struct NetworkItem with 4 elements"},
      {error_of<NetworkPlayer>, R"({"team": 0, "slot": 1, "name": "n"})", "missing field `alias`"},
      {error_of<NetworkPlayer>, R"({"team": 0, "slot": 1, "alias": "a", "name": null})",
       "invalid type: null, expected a name"},
      {error_of<PlainPrint>, R"({"text": 5})", "invalid type: integer `5`, expected a string"},
      {error_of<DataPackage>,
       R"({"data": {"games": {"G": {"item_name_to_id": {}, "location_name_to_id": {}}}}})",
       "missing field `checksum`"},
      {error_of<DataPackage>, R"({"data": {"games": {"G": [{}, {}]}}})",
       "invalid length 2, expected struct GameData with 3 elements"},
      {error_of<DataPackage>, "[]", "invalid length 0, expected struct DataPackage with 1 element"},
      {error_of<Retrieved>, R"({"keys": []})", "invalid type: sequence, expected a map"},
      {error_of<SetReply>, R"({"key": "k", "slot": "3", "value": 1})",
       "invalid type: string \"3\", expected u32"},
      {error_of<SetReply>, R"({"key": "k"})", "missing field `value`"},
      {error_of<SetReply>, R"(["k", 1, null])", "invalid length 3, expected struct SetReply with 4 elements"},
  };
  // Errors from nested records come through unchanged: the short second item in LocationInfo
  // reports NetworkItem's length, not that of its parent. Numbers are not coerced either, so 2.0
  // is no index and the string "3" is no slot.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.error) << c.json;
}

TEST(ItemRecords, RepliesRead) {
  // One frame covers empty, repeated, null and array-form content, and the checks below pick
  // messages out by position, so inserting a message means renumbering them. In the array form the
  // tag comes first and the fields follow in order: ["SetReply", "k", 2, 1, null] has value 2,
  // original value 1 and no slot.
  auto m = read_server_messages(R"([
    {"cmd": "ReceivedItems", "index": 0, "items": []},
    {"cmd": "DataPackage", "data": {"games": {}}},
    {"cmd": "DataPackage", "data": {"games": {
      "G": {"item_name_to_id": {"Sword": 1}, "location_name_to_id": {"Cave": -2}, "checksum": "old"},
      "G": {"item_name_to_id": {"Sword": 2}, "location_name_to_id": {}, "checksum": "new"}}}},
    {"cmd": "InvalidPacket", "type": "arguments", "text": "bad", "original_cmd": "Set"},
    {"cmd": "Retrieved", "keys": {}},
    {"cmd": "Retrieved", "keys": {"a": 1, "b": null, "a": [2]}},
    {"cmd": "SetReply", "key": "k", "value": null},
    {"cmd": "SetReply", "key": "k", "value": 2, "original_value": null, "slot": 3},
    ["SetReply", "k", 2, 1, null],
    {"cmd": "ReceivedItems", "index": 5, "items": [[7, -8, 2, 1]]},
    {"cmd": "LocationInfo", "locations": [{"item": 1, "location": 2, "player": 3, "flags": 0}, [4, 5, 6, 7]]}])");
  ASSERT_TRUE(m) << m.error().message();
  // Guards the indexed reads that follow, since at() throws when a message is absent.
  ASSERT_EQ(m->size(), 11u);
  EXPECT_EQ(std::get<ReceivedItems>(m->at(0)), (ReceivedItems{0, {}}));
  EXPECT_TRUE(std::get<DataPackage>(m->at(1)).data.games.empty());
  const auto& games = std::get<DataPackage>(m->at(2)).data.games;
  ASSERT_EQ(games.size(), 1u);
  // "G" occurs twice and the later object replaces the earlier one whole: the checksum is "new",
  // "Sword" is 2, and nothing is merged from the first.
  EXPECT_EQ(games.at(Name("G")).checksum, "new");
  EXPECT_EQ(games.at(Name("G")).item_name_to_id.at(Name("Sword")), 2);
  EXPECT_EQ(std::get<InvalidPacket>(m->at(3)).text, "bad");
  EXPECT_TRUE(std::get<Retrieved>(m->at(4)).keys.empty());
  const auto& keys = std::get<Retrieved>(m->at(5)).keys;
  EXPECT_EQ(keys.at("a"), json::Value(json::Array{json::Value::from_unsigned(2)}));
  EXPECT_TRUE(keys.at("b").is_null());
  EXPECT_EQ(std::get<SetReply>(m->at(6)), (SetReply{"k", json::Value(), std::nullopt, std::nullopt}));
  // A null `original_value` reads the same as a missing one, whereas a null `value` in the message
  // before is kept as a JSON null.
  EXPECT_EQ(std::get<SetReply>(m->at(7)), (SetReply{"k", json::Value::from_unsigned(2), std::nullopt, 3u}));
  EXPECT_EQ(std::get<SetReply>(m->at(8)),
            (SetReply{"k", json::Value::from_unsigned(2), json::Value::from_unsigned(1), std::nullopt}));
  EXPECT_EQ(std::get<ReceivedItems>(m->at(9)), (ReceivedItems{5, {{7, -8, 2, 1}}}));
  EXPECT_EQ(std::get<LocationInfo>(m->at(10)).locations,
            (std::vector<NetworkItem>{{1, 2, 3, 0}, {4, 5, 6, 7}}));
}

}  // namespace
}  // namespace archipelago::protocol
