/*
 * Checks how a Game turns item and location ids into names and back, using tables built from a
 * data package. Lenient lookups answer an unknown id with a placeholder and a log line, strict
 * ones return an error, and a Game made from a name alone answers with placeholders in silence.
 * Later tests cover moving and copying, the built-in game, resolving a placed item across two
 * games, and merging packages into a GameMap. The fixture captures the log, so silence is checked
 * as well as wording.
 */
#include "archipelago/client/game.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dovemark/testing/log_capture.hpp"

namespace archipelago {
namespace {

// Builds a package from plain pairs, so the tests can repeat an id under two names or leave a list
// empty. The checksum is a fixed filler that no test here looks at.
protocol::GameData package(std::vector<std::pair<std::string, std::int64_t>> items,
                           std::vector<std::pair<std::string, std::int64_t>> locations) {
  protocol::GameData data;
  for (auto& [name, id] : items) data.item_name_to_id.emplace(Name(name), id);
  for (auto& [name, id] : locations) data.location_name_to_id.emplace(Name(name), id);
  data.checksum = "c";
  return data;
}

PlayerHandle player(std::string alias, std::string_view game, std::uint32_t slot) {
  return std::make_shared<const Player>(Player{std::move(alias), {}, Name("x"), Name(game), 0, slot});
}

// GoogleTest makes a new fixture object for each test, so log counts start afresh and do not carry
// over between tests.
class GameTest : public ::testing::Test {
 protected:
  dovemark::testing::LogCapture logs;
};

// For ids the package holds, the lenient, strict and checking functions agree, and none of them
// logs.
TEST_F(GameTest, TablesNameKnownIdsAndNamesBothWays) {
  const Game game =
      Game::from_data(Name("Mossling"), package({{"Moss Key", 100}, {"Lantern", 101}}, {{"Cave", 1000}}));
  EXPECT_FALSE(game.name_only());
  EXPECT_EQ(game.name(), "Mossling");
  EXPECT_EQ(game.items().size(), 2u);
  EXPECT_EQ(item_name(game, 101), (Item{Name("Lantern"), Name("Mossling"), 101}));
  EXPECT_EQ(location_name(game, 1000), (Location{Name("Cave"), Name("Mossling"), 1000}));
  ASSERT_NE(game.find_item(Name("Moss Key")), nullptr);
  EXPECT_EQ(game.find_item(Name("Moss Key"))->id, 100);
  ASSERT_NE(game.find_location(Name("Cave")), nullptr);
  EXPECT_EQ(game.find_location(Name("Cave"))->id, 1000);
  EXPECT_EQ(item_name_lookup(game, 100)->name, "Moss Key");
  EXPECT_EQ(location_name_lookup(game, 1000)->name, "Cave");
  EXPECT_TRUE(location_name_check(game, 1000).has_value());
  EXPECT_EQ(strict_location_name(game, 1000).name, "Cave");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(GameTest, UnknownIdsGetPlaceholdersLeniently) {
  // No items at all: every item id is unknown.
  const Game game = Game::from_data(Name("Mossling"), package({}, {{"Cave", 1000}}));
  EXPECT_EQ(item_name(game, 77), (Item{Name("<item #77>"), Name("Mossling"), 77}));
  EXPECT_EQ(logs.count("item 77 is missing Mossling's data package; using a placeholder name. The id is "
                       "preserved, so delivery is unaffected."),
            1u);
  // Negative ids are ordinary ids here: the sign is kept in the id and in the placeholder text.
  EXPECT_EQ(location_name(game, -5), (Location{Name("<location #-5>"), Name("Mossling"), -5}));
  EXPECT_EQ(logs.count("location -5 is missing Mossling's data package; using a placeholder name. The id is "
                       "preserved, so delivery is unaffected."),
            1u);
  // The placeholder is interned like any other name.
  EXPECT_EQ(item_name(game, 77).name.identity(), Name("<item #77>").identity());
}

TEST_F(GameTest, UnknownIdsFailTheStrictLookups) {
  const Game game = Game::from_data(Name("Mossling"), package({}, {{"Cave", 1000}}));
  // The same kind of gap that item_name covers with a placeholder comes back from item_name_lookup
  // as an error naming the id and the game. Wrapped in ClientError, it reads as a protocol
  // violation by the server.
  const auto item = item_name_lookup(game, -5);
  ASSERT_FALSE(item.has_value());
  EXPECT_EQ(ClientError(item.error()).message(),
            "Archipelago server violated the expected protocol: item -5 is missing Mossling's data package");
  EXPECT_FALSE(location_name_lookup(game, 1001).has_value());
  const auto check = location_name_check(game, 1001);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(
      ClientError(check.error()).message(),
      "Archipelago server violated the expected protocol: location 1001 is missing Mossling's data package");
  // A caller's broken promise is reported, not fatal.
  EXPECT_EQ(strict_location_name(game, 1001).name, "<location #1001>");
  EXPECT_EQ(logs.count("Mossling doesn't contain an location with ID 1001"), 1u);
  // strict_location_name logs its own message in place of the lenient warning, and the failing
  // lookups above leave no placeholder warning either.
  EXPECT_EQ(logs.count("placeholder"), 0u);
}

// Without tables there is nothing an id could be missing from, so even the lookups that can fail
// succeed with a placeholder, and no warning is logged.
TEST_F(GameTest, ANameOnlyGameAnswersEveryLookupWithAPlaceholderSilently) {
  const Game game(Name("Lost Game"));
  EXPECT_TRUE(game.name_only());
  EXPECT_TRUE(game.items().empty());
  EXPECT_EQ(item_name(game, 3), (Item{Name("<item #3>"), Name("Lost Game"), 3}));
  EXPECT_EQ(location_name(game, -5), (Location{Name("<location #-5>"), Name("Lost Game"), -5}));
  EXPECT_EQ(item_name_lookup(game, 3)->name, "<item #3>");
  EXPECT_EQ(location_name_lookup(game, 9)->name, "<location #9>");
  EXPECT_TRUE(location_name_check(game, 9).has_value());
  EXPECT_EQ(strict_location_name(game, 9).name, "<location #9>");
  // Searching the table directly still reports absence; the placeholders come from the naming
  // functions, not from find_item.
  EXPECT_EQ(game.find_item(3), nullptr);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(GameTest, AnIdSharedByTwoNamesNamesTheOneWalkedLast) {
  const Game game = Game::from_data(Name("G"), package({{"First", 5}, {"Second", 5}}, {}));
  // This must stop the test when it fails, because back() below is undefined on an empty list.
  ASSERT_EQ(game.items().size(), 2u);
  // Both names stay reachable by name; the id names the later entry of the list.
  EXPECT_EQ(game.find_item(Name("First"))->id, 5);
  EXPECT_EQ(game.find_item(Name("Second"))->id, 5);
  // The expected name is taken from the end of the game's own list, so the check follows that
  // list's order and not the order of the pairs above.
  EXPECT_EQ(item_name(game, 5).name, game.items().back().name);
}

// The tables keep answering wherever the Game is moved or copied to, the original gone (its indexes
// read its lists in place).
TEST_F(GameTest, AMovedOrCopiedGameKeepsItsLookups) {
  // No space is reserved, so the vector relocates its games as it grows, on top of the explicit
  // move and copy below.
  std::vector<Game> games;
  for (int i = 0; i < 20; ++i) {
    games.push_back(
        Game::from_data(Name("G" + std::to_string(i)),
                        package({{"Item " + std::to_string(i), i}}, {{"Place " + std::to_string(i), -i}})));
  }
  GameMap moved;
  for (Game& game : games) moved.emplace(game.name(), std::move(game));
  games.clear();
  GameMap copied = moved;
  // Destroying the sources before the lookups matters: an index still pointing into a source's
  // lists would now read freed memory.
  moved.clear();
  for (int i = 0; i < 20; ++i) {
    const Game& game = copied.at(Name("G" + std::to_string(i)));
    EXPECT_EQ(item_name(game, i).name, "Item " + std::to_string(i));
    EXPECT_EQ(location_name(game, -i).name, "Place " + std::to_string(i));
    // Id i + 1 belongs to the next game, so finding it here would mean the tables had been mixed
    // up.
    EXPECT_EQ(game.find_item(i + 1), nullptr);
  }
}

TEST_F(GameTest, TheBuiltInGameHasTheServersTwoLocations) {
  const Game& game = archipelago_game();
  // Repeated calls must return the same object, because the two location accessors below refer to
  // elements inside its list.
  EXPECT_EQ(&game, &archipelago_game());
  EXPECT_EQ(game.name(), "Archipelago");
  EXPECT_TRUE(game.items().empty());
  ASSERT_EQ(game.locations().size(), 2u);
  EXPECT_EQ(game.locations()[0], (Location{Name("Cheat Console"), Name("Archipelago"), -1}));
  EXPECT_EQ(game.locations()[1], (Location{Name("Server"), Name("Archipelago"), -2}));
  EXPECT_EQ(&cheat_console_location(), &game.locations()[0]);
  EXPECT_EQ(&server_location(), &game.locations()[1]);
}

TEST_F(GameTest, ResolvingAPlacedItemNamesTheLocationInTheSendersGameAndTheItemInTheReceivers) {
  // Tower has id -1 on purpose: it sets a game's own location against the server's reserved id.
  const Game gears =
      Game::from_data(Name("Gears"), package({{"Cog", 200}}, {{"Workshop", 2000}, {"Tower", -1}}));
  const Game moss = Game::from_data(Name("Mossling"), package({{"Moss Key", 100}}, {{"Cave", 1000}}));
  const PlayerHandle bob = player("Bob", "Gears", 2);
  const PlayerHandle moss_player = player("Moss", "Mossling", 1);

  // The numbers are item, location, slot and flags. Location 2000 is looked up in Gears, the
  // sender's game, giving Workshop; item 100 is looked up in Mossling, the receiver's game, giving
  // Moss Key. Gears has no item 100, so swapping the two games would show at once.
  const LocatedItem found = resolve_network_item({100, 2000, 2, 3}, bob, moss_player, gears, moss);
  EXPECT_EQ(found.item, (Item{Name("Moss Key"), Name("Mossling"), 100}));
  EXPECT_EQ(found.location, (Location{Name("Workshop"), Name("Gears"), 2000}));
  EXPECT_EQ(found.sender, bob);
  EXPECT_EQ(found.receiver, moss_player);
  EXPECT_EQ(found.flags, 3);
  EXPECT_EQ(found.text(), "item 100 (Moss Key) at location 2000 (Workshop) from Bob for Moss");

  // -1 and -2 are the server's own, even where the sender's game has a -1 of its own.
  EXPECT_EQ(resolve_network_item({100, -1, 2, 0}, bob, moss_player, gears, moss).location,
            cheat_console_location());
  EXPECT_EQ(resolve_network_item({100, -2, 2, 0}, bob, moss_player, gears, moss).location, server_location());

  // Unknown ids never fail: placeholders, the ids kept.
  const LocatedItem unknown = resolve_network_item({999, 2999, 2, 0}, bob, moss_player, gears, moss);
  // The placeholders still carry the right game: the missing location belongs to Gears, the
  // sender's.
  EXPECT_EQ(unknown.item.name, "<item #999>");
  EXPECT_EQ(unknown.location.name, "<location #2999>");
  EXPECT_EQ(unknown.location.game, "Gears");
}

TEST_F(GameTest, ExtendingTheGameMapReplacesAGameOfTheSameName) {
  GameMap games;
  // Starts as a name-only entry, so the merge has to replace it and not merely add what is absent.
  games.emplace(Name("Mossling"), Game(Name("Mossling")));
  DataPackages packages;
  packages.emplace(Name("Mossling"), package({{"Moss Key", 100}}, {}));
  packages.emplace(Name("Gears"), package({{"Cog", 200}}, {}));
  extend_game_lookups(games, std::move(packages));
  ASSERT_EQ(games.size(), 2u);
  EXPECT_FALSE(games.at(Name("Mossling")).name_only());
  EXPECT_EQ(item_name(games.at(Name("Mossling")), 100).name, "Moss Key");

  DataPackages later;
  later.emplace(Name("Mossling"), package({{"Lantern", 100}}, {}));
  extend_game_lookups(games, std::move(later));
  // The later package wins as a whole: id 100 now names Lantern. Gears is not in that package and
  // keeps its table.
  EXPECT_EQ(item_name(games.at(Name("Mossling")), 100).name, "Lantern");
  EXPECT_EQ(item_name(games.at(Name("Gears")), 200).name, "Cog");
}

}  // namespace
}  // namespace archipelago
