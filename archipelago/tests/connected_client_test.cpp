/*
 * Checks what a Client holds once it is built from a RoomInfo frame, a Connected frame and a set
 * of data packages, and which error a bad combination gives. Tests that need a variant edit the
 * raw JSON text of the fixture's Connected frame with connected_with, pass it to built for a
 * Client or to build for a result that may be an error, and then read the outcome through
 * accessors. The edits are plain text searches, so they depend on the exact spelling and field
 * order of the fixture's frame. The last test needs no client and joins the parts of a print
 * message.
 */
#include "archipelago/client/client.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_fixture.hpp"

namespace archipelago {
namespace {

using test::connected_frame;
using test::default_packages;
using test::room_info_frame;

// The Connected frame with each text `from` replaced by its `to`.
std::string connected_with(std::initializer_list<std::pair<std::string_view, std::string_view>> edits) {
  // Edits run in the order given, each on the result of the ones before it, and each replaces just
  // the first match. A search text must therefore be long enough to hit the intended entry first.
  std::string frame = connected_frame;
  for (const auto& [from, to] : edits) {
    const auto at = frame.find(from);
    // A search text that no longer matches fails the test here instead of leaving the frame
    // quietly unedited. The check is non-fatal because gtest's ASSERT macros need a function
    // returning void, and the guard below keeps replace from throwing on npos.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) frame.replace(at, from.size(), to);
  }
  return frame;
}

std::string connected_with(std::string_view from, std::string_view to) {
  return connected_with({{from, to}});
}

class BuildClientTest : public test::ConnectedClientTest {};

TEST_F(BuildClientTest, KeepsTheRoomAndTheSlot) {
  using namespace std::chrono_literals;
  const ServerTimeOffset offset{{10, 0}, true};
  Client c = client(offset);
  EXPECT_EQ(c.seed_name(), "S1");
  EXPECT_EQ(c.server_time_offset(), offset);
  EXPECT_EQ(c.tags(), (std::unordered_set<Name>{Name("AP")}));
  EXPECT_EQ(c.version(), (Version{0, 6, 6}));
  EXPECT_EQ(c.generator_version(), (Version{0, 6, 5}));
  EXPECT_TRUE(c.password());
  EXPECT_EQ(c.permissions().release.value, 2);
  EXPECT_EQ(c.hint_cost(), 10);
  EXPECT_EQ(c.location_check_points(), 2u);
  EXPECT_EQ(c.team(), 0u);
  EXPECT_EQ(c.slot(), 1u);
  EXPECT_EQ(c.hint_points(), 10);
  EXPECT_EQ(json::to_string(c.slot_data()), R"({"goal":1})");
  EXPECT_TRUE(c.received_items().empty());
  EXPECT_EQ(c.pending_gets(), 0u);
  EXPECT_EQ(c.pending_scouts(), 0u);
  // The map joins both lists of the frame: the three missing locations are false and the checked
  // one, 1003, is true.
  EXPECT_EQ(c.locations(),
            (std::map<std::int64_t, bool>{{1000, false}, {1001, false}, {1002, false}, {1003, true}}));
  EXPECT_EQ(c.checked_locations(), (std::set<std::int64_t>{1003}));
  EXPECT_EQ(c.own_game().name(), "Mossling");
  EXPECT_FALSE(c.own_game().name_only());
  // Tables for the packages, a name-only game for the listed game without one.
  ASSERT_EQ(c.games().size(), 3u);
  EXPECT_TRUE(c.games().at(Name("Lost Game")).name_only());

  const PlayerHandle own = own_player(c);
  EXPECT_EQ(own->alias, "Moss");
  EXPECT_EQ(own->game, "Mossling");
  EXPECT_EQ(own->team, 0u);
  EXPECT_EQ(own->slot, 1u);
  // The lookup by team and slot yields the same handle that the players map holds under that key.
  EXPECT_EQ(*c.player(0, 2), c.players().at({0, 2}));
  EXPECT_EQ((*c.player(0, 2))->game, "Gears");
  const auto missing = c.player(0, 9);
  // This has to be fatal, because the next statement reads the error, which exists only when the
  // lookup failed.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(ClientError(missing.error()).message(),
            "Archipelago server violated the expected protocol: missing player on slot 9, team 0");

  // The socket is the live connection.
  ASSERT_TRUE(socket_send(c.socket(), protocol::Say{"hi"}).has_value());
  EXPECT_EQ(sent(1).front().payload, R"([{"cmd":"Say","text":"hi"}])");
}

// Pseudo-players are recognised by alias alone. The keys keep the iteration order of the players
// map, and callers compare them as an ordered list.
std::vector<PlayerKey> pseudo_players(const Client& client) {
  std::vector<PlayerKey> pseudo;
  for (const auto& [key, player] : client.players()) {
    if (player->alias == "Archipelago") pseudo.push_back(key);
  }
  return pseudo;
}

TEST_F(BuildClientTest, TheTeamsOfThePlayersHoldServerPseudoPlayers) {
  // Teams 0 and 1 here; a player at slot 0 gives way to the pseudo-player.
  Client two_teams = built(
      room_info_frame,
      connected_with({{R"({"team":0,"slot":7,"alias":"Cid","name":"Cid"})",
                       R"({"team":0,"slot":0,"alias":"Zed","name":"Zed"})"},
                      {R"("slot_info":{)",
                       R"("slot_info":{"0":{"name":"Zed","game":"Gears","type":1,"group_members":[]},)"}}),
      default_packages());
  // Zed was listed at {0, 0}. Finding that key in a list filtered by alias shows that the
  // pseudo-player took his place.
  EXPECT_EQ(pseudo_players(two_teams), (std::vector<PlayerKey>{{0, 0}, {1, 0}}));
  const Player& server = *two_teams.players().at({1, 0});
  EXPECT_EQ(server.name, "Archipelago");
  EXPECT_EQ(server.game, "Archipelago");
  EXPECT_TRUE(server.group_members.empty());
  EXPECT_EQ(*two_teams.player(1, 0), two_teams.players().at({1, 0}));

  // Teams 0 and 2: team 1, which no player belongs to, still resolves to its pseudo-player, made when
  // asked for; a team beyond the highest does not. The same holds for the highest team there is,
  // which must not make the client hold a player per team below it.
  for (const std::uint32_t highest : {2u, 4294967295u}) {
    // Doubled braces are fmt's escape for literal ones, so a highest team of 2 gives
    // {"team":2,"slot":1,"alias":"Dee","name":"Dee"}.
    const std::string dee = fmt::format(R"({{"team":{},"slot":1,"alias":"Dee","name":"Dee"}})", highest);
    Client gap =
        built(room_info_frame, connected_with(R"({"team":1,"slot":1,"alias":"Dee","name":"Dee"})", dee),
              default_packages());
    EXPECT_EQ(pseudo_players(gap), (std::vector<PlayerKey>{{0, 0}, {highest, 0}}));
    // Two of the eight are the pseudo-players found above, which leaves six listed players. An
    // entry for the empty team 1 would make it nine.
    EXPECT_EQ(gap.players().size(), 8u);
    const auto below = gap.player(highest - 1, 0);
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ((*below)->alias, "Archipelago");
    EXPECT_EQ((*below)->team, highest - 1);
    EXPECT_EQ((*below)->slot, 0u);
    // Making a player on request applies to slot 0 alone; another slot of an empty team stays
    // missing.
    EXPECT_FALSE(gap.player(highest - 1, 1).has_value());
    // For 4294967295, adding one wraps the unsigned value round to 0. Team 0 has a pseudo-player,
    // so that lookup would succeed and there would be no error to read.
    if (highest != 4294967295u) {
      EXPECT_EQ(ClientError(gap.player(highest + 1, 0).error()).message(),
                fmt::format("Archipelago server violated the expected protocol: missing player on slot 0, "
                            "team {}",
                            highest + 1));
    }
  }
}

TEST_F(BuildClientTest, AGroupHoldsItsMembers) {
  const std::string frame =
      connected_with(R"("7":{"name":"Cid","game":"Mossling","type":1,"group_members":[]})",
                     R"("7":{"name":"Cid","game":"Mossling","type":2,"group_members":[2,3]})");
  Client c = built(room_info_frame, frame, default_packages());
  const Player& group = *c.players().at({0, 7});
  ASSERT_EQ(group.group_members.size(), 2u);
  // A group refers to its members by the handles of the players map, in the order of the frame's
  // list [2,3].
  EXPECT_EQ(group.group_members[0], c.players().at({0, 2}));
  EXPECT_EQ(group.group_members[1], c.players().at({0, 3}));
}

TEST_F(BuildClientTest, ChecksFailInTheirOrder) {
  const std::string prefix = "Archipelago server violated the expected protocol: ";
  // The first frame breaks several rules at once: it has no players, an empty slot_info and the
  // unknown location 1999. The expected text shows that the player list is checked before the
  // others. The remaining cases each edit one place in the good frame.
  const struct {
    std::string connected;
    std::string text;
  } cases[] = {
      {R"([{"cmd":"Connected","team":0,"slot":1,"players":[],"missing_locations":[1999],"checked_locations":[],
            "slot_data":null,"slot_info":{},"hint_points":0}])",
       "Connected message includes no players"},
      {connected_with(R"("2":{"name":"Bob","game":"Gears","type":1,"group_members":[]},)", ""),
       "slot 2 is missing from Connected.slot_info"},
      // The group (slot 1, listed first) names slot 7, which comes after it.
      {connected_with(R"("1":{"name":"Moss","game":"Mossling","type":1,"group_members":[]})",
                      R"("1":{"name":"Moss","game":"Mossling","type":2,"group_members":[7]})"),
       "missing player on slot 7, team 0"},
      {connected_with(R"("cmd":"Connected","team":0,"slot":1,)", R"("cmd":"Connected","team":0,"slot":4,)"),
       "missing player on slot 4, team 0"},
      // Listed by the room but not played: the own slot's game must be a game of the room.
      {connected_with(R"("game":"Mossling","type":1)", R"("game":"Other","type":1)"),
       "no data package provided for Other"},
      {connected_with(R"("game":"Mossling","type":1)", R"("game":"Archipelago","type":1)"),
       "no data package provided for Archipelago"},
      {connected_with(R"("checked_locations":[1003])", R"("checked_locations":[1003,1999])"),
       "location 1999 is missing Mossling's data package"},
      {connected_with(R"("missing_locations":[1000,)", R"("missing_locations":[-7,1000,)"),
       "location -7 is missing Mossling's data package"},
  };
  for (const auto& c : cases) {
    const auto built = build(room_info_frame, c.connected, default_packages());
    // Fatal, since the next line reads the error; the expected text is printed to tell which case
    // failed.
    ASSERT_FALSE(built.has_value()) << c.text;
    EXPECT_EQ(built.error().message(), prefix + c.text);
  }
}

TEST_F(BuildClientTest, ANameOnlyOwnGameAcceptsEveryLocation) {
  DataPackages packages = default_packages();
  // Without its package the own game has just a name and no table to check ids against. That is
  // why -42 is accepted here, while -7 is an error when the package is present.
  packages.erase(Name("Mossling"));
  Client c = built(room_info_frame,
                   connected_with(R"("checked_locations":[1003])", R"("checked_locations":[1003,-42])"),
                   std::move(packages));
  EXPECT_TRUE(c.own_game().name_only());
  // Four locations come from the unedited frame, and -42 is the fifth.
  EXPECT_EQ(c.locations().size(), 5u);
  EXPECT_TRUE(c.locations().at(-42));
  // Even the strict lookup answers for a name-only game, with a placeholder built from the id.
  EXPECT_EQ(strict_location_name(c.own_game(), -42).name, "<location #-42>");
}

TEST_F(BuildClientTest, ALocationInBothListsEndsChecked) {
  Client c = built(room_info_frame,
                   connected_with(R"("checked_locations":[1003])", R"("checked_locations":[1003,1000])"),
                   default_packages());
  // Location 1000 stays in the missing list as well, so the checked list has to win whichever list
  // names it.
  EXPECT_TRUE(c.locations().at(1000));
  EXPECT_EQ(c.checked_locations(), (std::set<std::int64_t>{1000, 1003}));
}

TEST_F(BuildClientTest, APlayersGameComesFromTheMapOrTheBuiltInGame) {
  Client c = client();
  const PlayerHandle server = c.players().at({0, 0});
  const PlayerHandle ann = c.players().at({0, 3});
  const PlayerHandle bob = c.players().at({0, 2});
  // The server's pseudo-player has no entry in the map: the built-in game names its locations.
  const auto from_server = resolve_game_pair(c, {101, -2, 0, 0}, server, own_player(c));
  // The location, -2, is resolved in the first player's game and the item, 101, in the second
  // player's. The sender must come first in the call.
  ASSERT_TRUE(from_server.has_value());
  EXPECT_EQ(from_server->location, server_location());
  EXPECT_EQ(from_server->item.name, "Lantern");

  // A game neither in the map nor the built-in one: the sender's fails first, the receiver's is not
  // looked up.
  const PlayerHandle stranger =
      std::make_shared<const Player>(Player{"X", {}, Name("X"), Name("Nowhere"), 0, 9});
  const PlayerHandle other =
      std::make_shared<const Player>(Player{"Y", {}, Name("Y"), Name("Elsewhere"), 0, 8});
  // Both games are unknown, so the name in the error tells which lookup ran first.
  const auto failed = resolve_game_pair(c, {1, 1, 9, 0}, stranger, other);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(ClientError(failed.error()).message(),
            "Archipelago server violated the expected protocol: no data package provided for Nowhere");

  // An id that the receiver's game cannot name is not an error: item 5 becomes a placeholder,
  // while location 2000 is found in the sender's game.
  const auto to_ann = resolve_game_pair(c, {5, 2000, 3, 1}, bob, ann);
  ASSERT_TRUE(to_ann.has_value());
  EXPECT_EQ(to_ann->location.name, "Workshop");
  EXPECT_EQ(to_ann->item.name, "<item #5>");
}

TEST(PrintMessageTest, TextJoinsThePartsTexts) {
  const PlayerHandle moss =
      std::make_shared<const Player>(Player{"Moss", {}, Name("M"), Name("Mossling"), 0, 1});
  // The player is built with both "Moss" and Name("M"), and the joined text shows "Moss". Spaces
  // come from the parts themselves, as in " found ", because text() puts no separator between
  // them.
  const PrintMessage message{PrintMessage::ItemSend{
      {TextPart{TextPart::Player{moss}}, TextPart{TextPart::Text{" found "}},
       TextPart{TextPart::Item{Item{Name("Moss Key"), Name("Mossling"), 100}, true, false, false, moss}},
       TextPart{TextPart::Color{" at ", protocol::TextColor::Red}},
       TextPart{TextPart::Location{Location{Name("Cave"), Name("Mossling"), 1000}, moss}},
       TextPart{TextPart::EntranceName{" via Door"}}, TextPart{TextPart::PlayerName{" (Moss)"}}},
      moss,
      {}}};
  EXPECT_EQ(message.text(), "Moss found Moss Key at Cave via Door (Moss)");
  // A message of unknown kind has no parts to join and gives an empty text.
  EXPECT_EQ(PrintMessage{PrintMessage::Unknown{}}.text(), "");
}

}  // namespace
}  // namespace archipelago
