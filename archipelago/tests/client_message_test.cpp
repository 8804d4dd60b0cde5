/*
 * Pins the exact JSON written for client messages, down to member order, number format and
 * escaping. Most rows go through `expect_texts`, which writes a message into an empty string with
 * `text_of` and compares the whole text. Storage operations and the version have writers of their
 * own and are tested on a `json::Writer` directly. Comparing text instead of parsed JSON is what
 * makes the order of members and the difference between a null and a left-out key visible.
 */
#include "archipelago/protocol/client_message.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace archipelago::protocol {
namespace {

// The writer appends to its argument, so starting from an empty string leaves just the one
// message.
std::string text_of(const ClientMessage& message) {
  std::string out;
  write_client_message(message, out);
  return out;
}

// Counts from the Unix epoch: 1700000000500 gives the time that is written as 1700000000.5.
TimePoint unix_millis(std::int64_t ms) {
  return TimePoint{} + std::chrono::milliseconds(ms);
}

// Fields in order are major, minor, build and class, as the version objects in the expected texts
// show.
const NetworkVersion client_version{0, 6, 6, "Version"};

// `what` describes the rule a row stands for and is printed when the row fails.
struct Case {
  const char* what;
  ClientMessage message;
  std::string json;
};

// Uses EXPECT, so one wrong row does not hide the results of those after it.
void expect_texts(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(text_of(c.message), c.json) << c.what;
}

// Absent values are not treated alike: Connect and ConnectUpdate keep the key and write null,
// while GetDataPackage drops the key. An empty list is a third case and is written as []. Lists
// keep their order and duplicates, as in [5,5,-1], but object keys come out sorted, so a default
// built as b, a is written as a, b.
TEST(ClientMessage, CommandsWithTheirMembersInOrder) {
  expect_texts({
      {"Sync has only its cmd", Sync{}, R"({"cmd":"Sync"})"},
      {"Connect without password and game writes both as null",
       Connect{.password = std::nullopt,
               .game = std::nullopt,
               .name = Name("Player1"),
               .uuid = "",
               .version = client_version,
               .items_handling = 7,
               .tags = {Name("AP")},
               .slot_data = true},
       R"({"cmd":"Connect","password":null,"game":null,"name":"Player1","uuid":"",)"
       R"("version":{"major":0,"minor":6,"build":6,"class":"Version"},"items_handling":7,"tags":["AP"],)"
       R"("slot_data":true})"},
      {"Connect with password and game",
       Connect{.password = "p\"w\\",
               .game = Name("Mossling Randomizer"),
               .name = Name("Sl\xc3\xb6t"),
               .uuid = "",
               .version = {65535, 0, 1, "Version"},
               .items_handling = 0,
               .tags = {},
               .slot_data = false},
       R"({"cmd":"Connect","password":"p\"w\\","game":"Mossling Randomizer","name":"Sl)"
       "\xc3\xb6"
       R"(t","uuid":"","version":{"major":65535,"minor":0,"build":1,"class":"Version"},"items_handling":0,)"
       R"("tags":[],"slot_data":false})"},
      {"ConnectUpdate with both fields absent keeps both keys", ConnectUpdate{},
       R"({"cmd":"ConnectUpdate","items_handling":null,"tags":null})"},
      {"ConnectUpdate as the edition sends it",
       ConnectUpdate{.items_handling = std::nullopt, .tags = std::vector{Name("AP"), Name("DeathLink")}},
       R"({"cmd":"ConnectUpdate","items_handling":null,"tags":["AP","DeathLink"]})"},
      {"ConnectUpdate with a value and an empty list",
       ConnectUpdate{.items_handling = 7, .tags = std::vector<Name>{}},
       R"({"cmd":"ConnectUpdate","items_handling":7,"tags":[]})"},
      {"LocationChecks keeps order, duplicates and signs", LocationChecks{{5, 5, -1}},
       R"({"cmd":"LocationChecks","locations":[5,5,-1]})"},
      {"LocationScouts", LocationScouts{{std::numeric_limits<std::int64_t>::max()}, 2},
       R"({"cmd":"LocationScouts","locations":[9223372036854775807],"create_as_hint":2})"},
      {"CreateHints with status code 0", CreateHints{{}, 3, HintStatus{0}},
       R"({"cmd":"CreateHints","locations":[],"player":3,"status":0})"},
      {"UpdateHint at the integer limits",
       UpdateHint{4294967295u, std::numeric_limits<std::int64_t>::min(), HintStatus{40}},
       R"({"cmd":"UpdateHint","player":4294967295,"location":-9223372036854775808,"status":40})"},
      {"StatusUpdate writes the code as a number", StatusUpdate{SlotStatus::Goal},
       R"({"cmd":"StatusUpdate","status":30})"},
      {"Say escapes only what JSON requires", Say{"hi \"all\"\n\t\x01 \xe2\x80\xa6 /"},
       R"({"cmd":"Say","text":"hi \"all\"\n\t\u0001 )"
       "\xe2\x80\xa6"
       R"( /"})"},
      {"GetDataPackage without games leaves the key out", GetDataPackage{}, R"({"cmd":"GetDataPackage"})"},
      {"GetDataPackage with an empty list", GetDataPackage{std::vector<std::string>{}},
       R"({"cmd":"GetDataPackage","games":[]})"},
      {"GetDataPackage with games", GetDataPackage{std::vector<std::string>{"Mossling", "Archipelago"}},
       R"({"cmd":"GetDataPackage","games":["Mossling","Archipelago"]})"},
      {"Get", Get{{"a", "a", ""}}, R"({"cmd":"Get","keys":["a","a",""]})"},
      {"SetNotify", SetNotify{{"_read_hints_0_1"}}, R"({"cmd":"SetNotify","keys":["_read_hints_0_1"]})"},
      {"Set with operations that carry no operand",
       Set{"k", json::Value(nullptr), true, {storage::Default{}, storage::Floor{}}},
       R"({"cmd":"Set","key":"k","default":null,"want_reply":true,)"
       R"("operations":[{"operation":"default"},{"operation":"floor"}]})"},
      {"Set with an untyped default, sorted",
       Set{"k", json::Value(json::Object{{"b", json::Value(1.0)}, {"a", json::Value("x")}}), false, {}},
       R"({"cmd":"Set","key":"k","default":{"a":"x","b":1.0},"want_reply":false,"operations":[]})"},
  });
}

// Several variants share an operation name and differ only in the type of the value: "add" takes a
// number or a list, "pop" the index 3 or the key "3", and "update" a list or a map. Default, Floor
// and Ceil write no "value" key, unlike a Replace with null. Doubles keep a mark of their type, as
// in 2.0, 1e+16 and -0.0, while Max and Min write plain integers.
TEST(ClientMessage, StorageOperations) {
  // JSON has no form for infinity or NaN, so these operands are written as null.
  const auto inf = std::numeric_limits<double>::infinity();
  const struct {
    DataStorageOperation operation;
    const char* json;
  } cases[] = {
      {storage::Replace{json::Value(json::Array{json::Value::from_signed(-1), json::Value(true)})},
       R"({"operation":"replace","value":[-1,true]})"},
      {storage::Replace{json::Value(nullptr)}, R"({"operation":"replace","value":null})"},
      {storage::Default{}, R"({"operation":"default"})"},
      {storage::Add{2.0}, R"({"operation":"add","value":2.0})"},
      {storage::Add{inf}, R"({"operation":"add","value":null})"},
      {storage::Add{-inf}, R"({"operation":"add","value":null})"},
      {storage::AddList{}, R"({"operation":"add","value":[]})"},
      {storage::AddList{{json::Value("a"), json::Value(0.5)}}, R"({"operation":"add","value":["a",0.5]})"},
      {storage::Mul{std::numeric_limits<double>::quiet_NaN()}, R"({"operation":"mul","value":null})"},
      {storage::Pow{1e16}, R"({"operation":"pow","value":1e+16})"},
      {storage::Mod{-0.0}, R"({"operation":"mod","value":-0.0})"},
      {storage::Floor{}, R"({"operation":"floor"})"},
      {storage::Ceil{}, R"({"operation":"ceil"})"},
      {storage::Max{-7}, R"({"operation":"max","value":-7})"},
      {storage::Min{0}, R"({"operation":"min","value":0})"},
      {storage::And{12}, R"({"operation":"and","value":12})"},
      {storage::Or{std::numeric_limits<std::int64_t>::min()},
       R"({"operation":"or","value":-9223372036854775808})"},
      {storage::Xor{1}, R"({"operation":"xor","value":1})"},
      {storage::LeftShift{255}, R"({"operation":"left_shift","value":255})"},
      {storage::RightShift{0}, R"({"operation":"right_shift","value":0})"},
      {storage::Remove{json::Value("x")}, R"({"operation":"remove","value":"x"})"},
      {storage::PopIndex{3}, R"({"operation":"pop","value":3})"},
      {storage::PopKey{"3"}, R"({"operation":"pop","value":"3"})"},
      {storage::UpdateList{{json::Value::from_unsigned(1)}}, R"({"operation":"update","value":[1]})"},
      {storage::UpdateMap{
           {{"k", json::Value(json::Object{{"z", json::Value(false)}, {"y", json::Value(nullptr)}})}}},
       R"({"operation":"update","value":{"k":{"y":null,"z":false}}})"},
      {storage::UpdateMap{}, R"({"operation":"update","value":{}})"},
  };
  for (const auto& c : cases) {
    std::string out;
    // A new string and writer for each row keep the output of one operation out of the next.
    json::Writer w(out);
    write_storage_operation(w, c.operation);
    // The rows have no description, so the index of the variant tells which operation failed.
    EXPECT_EQ(out, c.json) << "variant " << c.operation.index();
  }
}

// Absent games, slots and tags are left out, an empty set is written as [], and data is present
// even when null. The "DeathLink" tag is added only for a `DeathLink` value, never for generic
// data that looks like one. The sets in the table hold at most one element, which keeps their text
// predictable.
TEST(ClientMessage, BounceMembers) {
  const Name death_link("DeathLink");
  // The half second must survive as 1700000000.5, and the absent cause is written as null instead
  // of being left out.
  const DeathLink death{unix_millis(1700000000500), std::nullopt, "Player1"};
  expect_texts({
      {"generic bounce with every optional field absent", Bounce{GenericBounceData{}, {}, {}, {}},
       R"({"cmd":"Bounce","data":null})"},
      {"generic bounce with empty games and one slot and tag",
       Bounce{GenericBounceData{json::Value(
                  json::Object{{"b", json::Value::from_unsigned(2)}, {"a", json::Value::from_unsigned(1)}})},
              std::unordered_set<Name>{}, std::unordered_set<std::uint32_t>{4294967295u},
              std::unordered_set<Name>{Name("Tracker")}},
       R"({"cmd":"Bounce","games":[],"slots":[4294967295],"tags":["Tracker"],"data":{"a":1,"b":2}})"},
      {"generic bounce that looks like a DeathLink gets no tag added",
       Bounce{GenericBounceData{json::Value(json::Object{{"source", json::Value("x")}})}, {}, {}, {}},
       R"({"cmd":"Bounce","data":{"source":"x"}})"},
      {"DeathLink without tags is tagged, absent cause as null", Bounce{death, {}, {}, {}},
       R"({"cmd":"Bounce","tags":["DeathLink"],"data":{"time":1700000000.5,"cause":null,"source":"Player1"}})"},
      {"DeathLink already tagged carries the tag once",
       Bounce{DeathLink{TimePoint{}, "fell \"down\"", "P"}, std::unordered_set<Name>{Name("Mossling")},
              std::unordered_set<std::uint32_t>{2}, std::unordered_set<Name>{death_link}},
       R"({"cmd":"Bounce","games":["Mossling"],"slots":[2],"tags":["DeathLink"],)"
       R"("data":{"time":0.0,"cause":"fell \"down\"","source":"P"}})"},
  });

  // With a second tag the set's order is not fixed; both names are there, "DeathLink" once.
  const std::string text = text_of(Bounce{death, {}, {}, std::unordered_set<Name>{Name("AP")}});
  // The part after the tags is the same in either order, so it is shared by both accepted texts.
  const std::string tail = R"(,"data":{"time":1700000000.5,"cause":null,"source":"Player1"}})";
  // Comparing complete texts also catches a tag that is missing or written twice, which a search
  // for the name would not.
  EXPECT_TRUE(text == R"({"cmd":"Bounce","tags":["AP","DeathLink"])" + tail ||
              text == R"({"cmd":"Bounce","tags":["DeathLink","AP"])" + tail)
      << text;
}

// The version is written here as a bare object, the same one that is nested in Connect.
TEST(ClientMessage, VersionAndBuffer) {
  std::string version;
  json::Writer w(version);
  write_network_version(w, client_version);
  EXPECT_EQ(version, R"({"major":0,"minor":6,"build":6,"class":"Version"})");

  // The socket writes the array around the object; the writer only appends.
  std::string frame = "[";
  // The string already holds "[" at this point. A writer that cleared or replaced its buffer would
  // lose the bracket, and the final comparison would fail.
  write_client_message(Say{"a"}, frame);
  frame += ']';
  EXPECT_EQ(frame, R"([{"cmd":"Say","text":"a"}])");
}

}  // namespace
}  // namespace archipelago::protocol
