/*
 * Checks how text parts and print events are read from JSON, first each reader alone and then
 * through a whole server message. The helpers part and print parse a snippet, run the reader and
 * reduce its error to a string, so a table row can state its whole outcome as one std::expected. A
 * row expects one of three things: the typed kind, the fallback (nt::Text or np::Unknown) when the
 * tagged form doesn't fit, or a fixed error text when the fallback can't be read either.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "archipelago/protocol/network_print.hpp"
#include "archipelago/protocol/network_text.hpp"
#include "archipelago/protocol/server_message.hpp"

namespace archipelago::protocol {
namespace {

namespace nt = network_text;
namespace np = network_print;

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  // ASSERT_TRUE can't be used in a function that returns a value, so a bad snippet is recorded as
  // a failure here and a default Value is returned to let the test go on.
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::expected<NetworkText, std::string> part(std::string_view json) {
  auto r = read_network_text(parsed(json));
  // Only the text of the error is kept, which gives both sides of the table's comparison the same
  // type.
  if (!r) return std::unexpected(r.error().text);
  return *r;
}

std::expected<NetworkPrint, std::string> print(std::string_view json) {
  auto r = read_network_print(parsed(json));
  if (!r) return std::unexpected(r.error().text);
  return *r;
}

// The tag may be a name or a number (0 reads as player_id, 4 as an entrance name), and fields may
// come as object keys in any order or as an array in fixed order. A missing field, an id that
// isn't a number, a negative player or flags of 256 drops the part to plain text. The fallback
// needs an object with one string "text" and ignores the tag, so a repeated "type" still gives
// Text while a repeated "text" is an error. An array with one element too many is an error, having
// no fallback.
TEST(NetworkTextRead, TaggedKindsAndFallback) {
  const struct {
    std::string_view json;
    std::expected<NetworkText, std::string> part;
  } cases[] = {
      {R"({"type": "player_id", "text": "7"})", nt::PlayerId{7u}},
      {R"({"text": "7", "type": 0})", nt::PlayerId{7u}},
      {R"({"type": "player_id", "text": "Ann"})", nt::Text{"Ann"}},
      {R"({"type": "player_name", "text": "Ann"})", nt::PlayerName{"Ann"}},
      {R"({"type": "item_id", "text": "-12", "player": 3, "flags": 1})", nt::ItemId{-12, 3, 1}},
      {R"({"type": "item_id", "text": "-12", "player": 3})", nt::Text{"-12"}},
      {R"({"type": "item_id", "text": "-12", "player": 3, "flags": 256})", nt::Text{"-12"}},
      {R"({"type": "location_id", "text": "9", "player": -1})", nt::Text{"9"}},
      {R"(["location_id", "9", 2])", nt::LocationId{9, 2}},
      {R"(["location_id", "9", 2, 3])", std::unexpected(std::string(network_text_error))},
      {R"({"type": 4, "text": "Gate"})", nt::EntranceName{"Gate"}},
      {R"({"type": "color", "text": "hi", "color": "red_bg"})", nt::Color{"hi", TextColor::RedBg}},
      {R"({"type": "color", "text": "hi", "color": {"white_bg": null}})",
       nt::Color{"hi", TextColor::WhiteBg}},
      {R"({"type": "color", "text": "hi", "color": "Red_BG"})", nt::Text{"hi"}},
      {R"({"type": "color", "text": "hi", "color": "orange"})", nt::Text{"hi"}},
      {R"({"type": "color", "text": "hi", "color": {"red": 1}})", nt::Text{"hi"}},
      {R"({"type": "text", "text": "plain"})", nt::Text{"plain"}},
      {R"({"text": "plain"})", nt::Text{"plain"}},
      {R"({"type": 6, "text": "plain"})", nt::Text{"plain"}},
      {R"({"type": -1, "text": "plain"})", nt::Text{"plain"}},
      {R"({"type": "player_id", "type": "player_id", "text": "7"})", nt::Text{"7"}},
      // Neither attempt reads.
      {R"({"type": "player_id", "text": 7})", std::unexpected(std::string(network_text_error))},
      {R"(["text", "plain"])", std::unexpected(std::string(network_text_error))},
      {R"({"text": "a", "text": "b"})", std::unexpected(std::string(network_text_error))},
      {R"({})", std::unexpected(std::string(network_text_error))},
      {R"("plain")", std::unexpected(std::string(network_text_error))},
      {R"(7)", std::unexpected(std::string(network_text_error))},
      {R"(null)", std::unexpected(std::string(network_text_error))},
  };
  for (const auto& c : cases) EXPECT_EQ(part(c.json), c.part) << c.json;
  // The names given back match the lower-case spelling the reader expects; "Red_BG" in the table
  // above isn't taken as a color.
  EXPECT_EQ(color_name(TextColor::Bold), "bold");
  EXPECT_EQ(color_name(TextColor::WhiteBg), "white_bg");
}

// Fields are checked strictly by type: a "receiving" of 3.0, -3 or null, or a "found" of 1 in
// place of true, turns the event into Unknown. Unknown still needs a readable "data" list and
// keeps its parts, so an unfamiliar type loses nothing of its text, while a missing or repeated
// "data", or one bad part inside it, is an error. Unfamiliar extra keys do no harm in an object,
// but the array form must have exactly the right number of elements.
TEST(NetworkPrintRead, TaggedKindsAndFallback) {
  const NetworkItem item{1, 2, 3, 4};
  // Both spellings of the data list in the rows below read as these two parts, whether the player
  // id comes as an object or as an array.
  const np::Parts text{nt::Text{"hi"}, nt::PlayerId{2u}};
  constexpr std::string_view item_json = R"({"item": 1, "location": 2, "player": 3, "flags": 4})";
  // The text passed in must stop right after "item": with the outer object still open; the lambda
  // adds the item and the closing brace. The item's numbers 1 to 4 match the fields of the
  // constant above in order.
  auto with_item = [&](std::string_view before) {
    return std::string(before) + std::string(item_json) + "}";
  };
  const struct {
    // Owned strings are needed here because with_item returns a temporary, which a view would
    // outlive.
    std::string json;
    std::expected<NetworkPrint, std::string> event;
  } cases[] = {
      {with_item(R"({"type": "ItemSend", "data": [], "receiving": 3, "item": )"), np::ItemSend{{}, 3, item}},
      {with_item(R"({"type": "ItemSend", "data": [], "item": )"), np::Unknown{}},
      {with_item(R"({"type": "ItemSend", "data": [], "receiving": -3, "item": )"), np::Unknown{}},
      {with_item(R"({"type": "ItemSend", "data": [], "receiving": 3.0, "item": )"), np::Unknown{}},
      {with_item(R"({"type": "ItemSend", "data": [], "receiving": null, "item": )"), np::Unknown{}},
      {with_item(R"({"type": "ItemCheat", "data": [], "receiving": 3, "team": 1, "item": )"),
       np::ItemCheat{{}, 3, item, 1}},
      {with_item(R"({"type": "Hint", "data": [], "receiving": 3, "found": true, "item": )"),
       np::Hint{{}, 3, item, true}},
      {with_item(R"({"type": "Hint", "data": [], "receiving": 3, "found": 1, "item": )"), np::Unknown{}},
      {R"({"type": "Join", "data": [], "team": 0, "slot": 1, "tags": ["AP", "AP"]})",
       np::Join{{}, 0, 1, {"AP", "AP"}}},
      {R"({"type": "Part", "data": [], "team": 0, "slot": 1, "slot": 2})", np::Unknown{}},
      {R"({"type": 5, "data": [], "team": 0, "slot": 1, "message": "hey"})", np::Chat{{}, 0, 1, "hey"}},
      {R"({"type": "ServerChat", "data": [{"text": "hi"}, ["player_id", "2"]], "message": "m"})",
       np::ServerChat{text, "m"}},
      {R"({"type": "Tutorial", "data": [{"text": "hi"}, {"type": "player_id", "text": "2"}], "extra": 1})",
       np::Tutorial{text}},
      {R"({"type": "TagsChanged", "data": [], "team": 0, "slot": 1, "tags": []})",
       np::TagsChanged{{}, 0, 1, {}}},
      {R"({"type": "CommandResult", "data": []})", np::CommandResult{}},
      {R"({"type": "AdminCommandResult", "data": []})", np::AdminCommandResult{}},
      {R"({"type": "Goal", "type": "Goal", "data": [], "team": 0, "slot": 3})", np::Unknown{}},
      {R"(["Goal", [], 0, 3])", np::Goal{{}, 0, 3}},
      {R"(["Release", [], 0, 3])", np::Release{{}, 0, 3}},
      {R"({"type": "Collect", "data": [], "team": 0, "slot": 3})", np::Collect{{}, 0, 3}},
      {R"({"type": "Countdown", "data": [], "countdown": 5})", np::Countdown{{}, 5}},
      {R"({"type": "Countdown", "data": [], "countdown": -5})", np::Unknown{}},
      {R"({"type": "NewKind", "data": [{"text": "hi"}, {"type": "player_id", "text": "2"}]})",
       np::Unknown{text}},
      {R"({"type": "itemsend", "data": []})", np::Unknown{}},
      {R"({"data": []})", np::Unknown{}},
      {R"({"type": 15, "data": []})", np::Unknown{}},
      {R"({"type": -1, "data": []})", np::Unknown{}},
      // Neither attempt reads.
      {R"(["Goal", [], 0])", std::unexpected(std::string(network_print_error))},
      {R"(["Goal", [], 0, 3, 4])", std::unexpected(std::string(network_print_error))},
      {R"({"type": "Goal", "team": 0, "slot": 3})", std::unexpected(std::string(network_print_error))},
      {R"({"type": "Tutorial", "data": "hi"})", std::unexpected(std::string(network_print_error))},
      {R"({"type": "Tutorial", "data": [7]})", std::unexpected(std::string(network_print_error))},
      {R"({"data": [], "data": []})", std::unexpected(std::string(network_print_error))},
      {R"("Tutorial")", std::unexpected(std::string(network_print_error))},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.json), c.event) << c.json;
}

TEST(NetworkPrintRead, ThroughTheEnvelope) {
  // "cmd" picks the kind of message and "type" the kind of print event, both from the same object;
  // "cmd" comes second here, so its position must not matter.
  auto m = read_server_messages(R"([{"type": "Countdown", "cmd": "PrintJSON", "data": [], "countdown": 3}])");
  // The lines below read the first message, so the test has to stop here if there is none to read.
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(command_name(m->at(0)), "PrintJSON");
  EXPECT_EQ(std::get<NetworkPrint>(m->at(0)), NetworkPrint(np::Countdown{{}, 3}));
}

}  // namespace
}  // namespace archipelago::protocol
