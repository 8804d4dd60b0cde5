/*
 * Drives begin_connect and update_connection against a local test server through the whole life of
 * a connection: RoomInfo, data packages from cache or server, Connect, the events afterwards, and
 * failures at each stage. The test has to keep calling update_connection for the connect to
 * advance, which settle and update_until do in one-millisecond steps with a 20-second limit. An
 * update's events are handed to its caller, so a test that ignores settle's result gives up the
 * events that came with the connect. When a connection ends, the event just says Elsewhere and
 * connection.error() keeps the full error. Within a test, connections share one cache directory,
 * which is how warm starts come about.
 */
#include "archipelago/client/connection.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "archipelago/cache/data_package_cache.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/protocol/game_data.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/host.hpp"
#include "dovemark/testing/log_capture.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/scratch_dir.hpp"
#include "dovemark/testing/test_server.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using dovemark::testing::Room;
using dovemark::testing::RoomGame;
using dovemark::testing::RoomOptions;
using dovemark::testing::RoomSlot;
using protocol::NetworkItem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAre;

constexpr std::string_view own_game = "Mossling Randomizer";

// An unset receive_items gives 0 whatever the inventory flag says. Read as bits, the nonzero
// results all contain 1; receive_items adds 2 and the starting inventory adds 4, so false with
// true is 4 + 1 = 5 and true with false is 2 + 1 = 3.
TEST(ConnectionOptions, ItemsHandlingTable) {
  const struct {
    std::optional<bool> receive_items;
    bool starting_inventory;
    std::uint8_t expected;
  } cases[] = {
      {std::nullopt, false, 0}, {std::nullopt, true, 0}, {false, false, 0},
      {false, true, 5},         {true, false, 3},        {true, true, 7},
  };
  for (const auto& c : cases) {
    ConnectionOptions options;
    options.receive_items = c.receive_items;
    options.receive_starting_inventory = c.starting_inventory;
    EXPECT_EQ(items_handling(options), c.expected);
  }
}

// Items take the ids from base and locations those from base + 100. With base 1000 that is items
// 1000 to 1002 and locations 1100 to 1102, the ids that the slot in room_options uses.
RoomGame game(std::string name, std::int64_t base) {
  RoomGame g;
  g.name = std::move(name);
  for (std::int64_t i = 0; i < 3; ++i) {
    // The parameter has been moved from by now, so the text is built from g.name.
    g.item_name_to_id.emplace_back(g.name + " item " + std::to_string(i), base + i);
    g.location_name_to_id.emplace_back(g.name + " location " + std::to_string(i), base + 100 + i);
  }
  return g;
}

// One slot with a password, one location already checked and two items waiting as history. The
// second game's name holds characters that the cache has to replace in a directory name, which
// ColdThenWarm checks.
RoomOptions room_options() {
  RoomOptions options;
  RoomSlot moss;
  moss.name = "Moss";
  moss.game = std::string(own_game);
  moss.password = "pw";
  moss.locations = {1100, 1101, 1102};
  moss.checked = {1100};
  moss.items = {NetworkItem{1000, 1101, 1, 0}, NetworkItem{1001, 1102, 1, 1}};
  options.slots.push_back(moss);
  options.games = {game(std::string(own_game), 1000), game("Other Game: Two?", 2000)};
  return options;
}

// The room's announced checksums.
DataPackageChecksums checksums_of(const Room& room) {
  // An unreadable or empty frame gives an empty map. A caller that loops over it then checks
  // nothing, and one that uses at() gets an exception.
  auto messages = protocol::read_server_messages(room.room_info_frame());
  if (!messages || messages->empty()) return {};
  return std::get<protocol::RoomInfo>(messages->front()).datapackage_checksums;
}

// The worker's side: one io_context, a connection updated as the worker step updates it.
class ConnectTest : public ::testing::Test {
 protected:
  // With both receive flags set, these options lead to items_handling 7 in the Connect message.
  ConnectionOptions options() const {
    ConnectionOptions o;
    o.password = "pw";
    o.cache_dir = cache.path();
    o.receive_items = true;
    o.receive_starting_inventory = true;
    return o;
  }

  Connection connect(const std::string& address, ConnectionOptions o,
                     std::optional<std::string> game_name = std::string(own_game),
                     std::string slot = "Moss") {
    // Every connection made here runs on the fixture's single io_context. A test that needs a
    // second worker has to call begin_connect itself.
    return begin_connect(io, address, std::move(slot), std::move(game_name), std::move(o));
  }

  // Updates until the connection has left the connecting state; the events of that update.
  std::vector<Event> settle(Connection& connection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = update_connection(connection);
      // The state is read after the update, so the events returned are those of the very update
      // that ended the connecting state.
      if (connection.kind() != Connection::Kind::Connecting) return events;
      // A connection that is still connecting must not report anything. Events of these updates
      // would otherwise be lost, as only the last update's are returned.
      EXPECT_TRUE(events.empty());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Non-fatal, because this function returns a value. The caller's own check of the kind then
    // stops the test.
    ADD_FAILURE() << "the connection is still connecting";
    return {};
  }

  // Updates until `done` holds for the events so far; every event of those updates, in order.
  std::vector<Event> update_until(Connection& connection,
                                  const std::function<bool(const std::vector<Event>&)>& done) {
    std::vector<Event> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the first update, so one that already holds causes no update
    // at all. It may look at the collected events or at outside state that it captures, and it
    // runs once more after the loop, so it must not have side effects.
    while (!done(all) && std::chrono::steady_clock::now() < deadline) {
      for (Event& e : update_connection(connection)) all.push_back(std::move(e));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done(all));
    return all;
  }

  // The connect sequence's failure: one Error event holding Elsewhere, the full error in the state.
  std::string failure(Connection& connection) {
    // Use this for a connection that has not settled yet. The failure's event is delivered once,
    // so after an earlier settle there would be none left to find.
    const auto events = settle(connection);
    EXPECT_EQ(connection.kind(), Connection::Kind::Disconnected);
    EXPECT_EQ(events.size(), 1u);
    // The size was checked non-fatally, so this guard keeps the index valid when that check
    // failed.
    if (events.size() == 1) {
      const auto* error = std::get_if<Event::Error>(&events[0].value);
      EXPECT_TRUE(error != nullptr && error->error.kind() == ClientError::Kind::Elsewhere);
    }
    // The text comes from the state because the event carries no more than the kind Elsewhere.
    return connection.error() ? connection.error()->message() : "";
  }

  // Connections are numbered from 0 in the order they reach the room. Names are gathered from all
  // GetDataPackage messages of one connection, so it makes no difference whether the client asks
  // for its games in one message or several.
  std::vector<std::string> asked_games(const Room& room, std::size_t connection) {
    std::vector<std::string> games;
    for (const auto& m : room.messages()) {
      if (m.connection != connection || m.cmd != "GetDataPackage") continue;
      for (const json::Member& member : m.message.as_object()) {
        if (member.key != "games") continue;
        for (const json::Value& g : member.value.as_array()) games.push_back(g.as_string());
      }
    }
    return games;
  }

  std::size_t count(const Room& room, std::size_t connection, std::string_view cmd) {
    std::size_t n = 0;
    // The comparison is added as 0 or 1.
    for (const auto& m : room.messages()) n += m.connection == connection && m.cmd == cmd;
    return n;
  }

  // Members are destroyed in reverse order, so the io_context goes first, while the log capture
  // and the cache directory still exist.
  dovemark::testing::ScratchDir cache{"dovemark-connect"};
  dovemark::testing::LogCapture log;
  asio::io_context io;
};

std::vector<Event::Kind> kinds(const std::vector<Event>& events) {
  std::vector<Event::Kind> out;
  for (const auto& e : events) out.push_back(e.kind());
  return out;
}

TEST_F(ConnectTest, ColdThenWarm) {
  Room room(room_options());
  const fs::path packages = data_package_dir(cache.path());

  Connection cold = connect(room.url(), options());
  // Messages behind "Connected" (the index-0 history in the same frame) come with the same update.
  const auto events = settle(cold);
  ASSERT_EQ(cold.kind(), Connection::Kind::Connected) << (cold.error() ? cold.error()->message() : "");
  // Two kinds in this exact order: the client must be reported as connected before the items that
  // belong to it.
  ASSERT_THAT(kinds(events), ElementsAre(Event::Kind::Connected, Event::Kind::ReceivedItems));
  const Client& client = *cold.client();
  EXPECT_EQ(client.received_items().size(), 2u);
  EXPECT_EQ(client.checked_locations(), (std::set<std::int64_t>{1100}));
  EXPECT_EQ(client.seed_name(), "dovemark-test-seed");

  // The order in which the games are asked for is not part of the check.
  EXPECT_THAT(asked_games(room, 0), UnorderedElementsAre(std::string(own_game), "Other Game: Two?"));
  const auto connects = room.wait_for_messages("Connect");
  ASSERT_EQ(connects.size(), 1u);
  // The whole message is compared as text, so a field added to Connect has to be added here too.
  // The keys are in alphabetical order.
  EXPECT_EQ(
      json::to_string(connects[0].message),
      R"({"cmd":"Connect","game":"Mossling Randomizer","items_handling":7,"name":"Moss","password":"pw",)"
      R"("slot_data":true,"tags":[],"uuid":"","version":{"build":6,"class":"Version","major":0,"minor":6}})");

  // Every package is stored, whole, under its own checksum.
  for (const auto& [name, checksum] : checksums_of(room)) {
    // The path is formed from both name and checksum, so a package stored under a different
    // checksum would not be found here.
    std::ifstream in(cache_file_path(packages, name, checksum), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto stored = protocol::read_game_data(text);
    ASSERT_TRUE(stored) << name.view();
    EXPECT_EQ(stored->checksum, checksum);
    EXPECT_EQ(stored->item_name_to_id.size(), 3u);
  }
  // The colon and the question mark have become underscores. A count of one also shows that
  // nothing was left beside the stored package.
  EXPECT_EQ(std::distance(fs::directory_iterator(packages / "Other Game_ Two_"), fs::directory_iterator()),
            1);

  // Filtering by logger keeps the connect's own steps, and their order is the protocol's order.
  // The cache is written before Connected is awaited, so packages are kept even if the login then
  // fails.
  std::vector<std::string> steps;
  for (const auto& line : log.lines()) {
    if (line.logger == "archipelago::client") steps.push_back(line.text);
  }
  EXPECT_THAT(steps, ElementsAre("Awaiting RoomInfo...", "Loading Cached DataPackages...",
                                 "Awaiting DataPackage...", "Writing new entries to cache...",
                                 "Awaiting Connected...", "Archipelago connection initialized successfully"));
  // One line for each of the two games, since the directory started empty.
  EXPECT_EQ(log.starting_with("Missing or unreadable cache for ").size(), 2u);

  // A second connection reads everything from the cache and asks for nothing.
  Connection warm = connect(room.url(), options());
  // The first connection is still open, so the room knows this one as number 1.
  settle(warm);
  ASSERT_EQ(warm.kind(), Connection::Kind::Connected);
  EXPECT_EQ(count(room, 1, "GetDataPackage"), 0u);
  EXPECT_EQ(count(room, 1, "Connect"), 1u);
  EXPECT_EQ(warm.client()->games().size(), cold.client()->games().size());
}

TEST_F(ConnectTest, CorruptOrOutdatedCacheFilesAreAskedForAgain) {
  Room room(room_options());
  const fs::path packages = data_package_dir(cache.path());
  const DataPackageChecksums checksums = checksums_of(room);
  const Name own(own_game);
  const Name other("Other Game: Two?");
  // The own game's file is broken; the other game's file holds a package of another checksum.
  fs::create_directories(cache_file_path(packages, own, checksums.at(own)).parent_path());
  // JSON cut off in the middle makes the parser fail. This stands for a damaged file, as opposed
  // to a readable one with the wrong content.
  std::ofstream(cache_file_path(packages, own, checksums.at(own))) << R"({"item_name_to_id": [)";
  protocol::GameData outdated;
  // This file parses without error, so only comparing its checksum with the announced one can
  // reject it.
  outdated.checksum = "older";
  std::string text;
  protocol::write_game_data(outdated, text);
  fs::create_directories(cache_file_path(packages, other, checksums.at(other)).parent_path());
  std::ofstream(cache_file_path(packages, other, checksums.at(other))) << text;

  Connection connection = connect(room.url(), options());
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);
  EXPECT_THAT(asked_games(room, 0), UnorderedElementsAre(std::string(own_game), "Other Game: Two?"));
  // Just the broken file is logged as failing to deserialize. The outdated one is asked for again
  // without either of the two log lines checked here.
  EXPECT_THAT(log.starting_with("Failed to deserialize cached data package for "),
              ElementsAre(StartsWith("Failed to deserialize cached data package for Mossling Randomizer: ")));
  EXPECT_TRUE(log.starting_with("Missing or unreadable cache for ").empty());
}

TEST_F(ConnectTest, AnUncreatableCacheDirectoryStillConnects) {
  Room room(room_options());
  // A file stands where the package directory belongs.
  std::ofstream(cache.path() / "datapackage") << "in the way";
  // Creating a directory below a plain file fails, so neither package can be stored. The connect
  // has to go on with the packages as received.
  Connection connection = connect(room.url(), options());
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);
  // The name comes from the package that the server sent, as there is no cache file to read.
  EXPECT_EQ(location_name(connection.client()->own_game(), 1100).name.view(),
            "Mossling Randomizer location 0");
  // The attempt is made for each of the two packages, and each failure is logged.
  EXPECT_EQ(log.starting_with("Failed to create cache directory ").size(), 2u);
}

TEST_F(ConnectTest, WithoutACacheLocationEverythingIsAskedForAndNothingStored) {
  if (!dovemark::testing::current_directory_can_vanish())
    GTEST_SKIP() << "the current directory cannot be removed while the process is in it";
  Room room(room_options());
  // No LOCALAPPDATA and a current directory that no longer exists.
  const dovemark::testing::ScopedEnvironment no_local("LOCALAPPDATA", std::nullopt);
  // Remembered before the change, because the current directory can no longer be asked for once it
  // has been removed.
  const fs::path before = fs::current_path();
  const fs::path gone = cache.path() / "gone";
  fs::create_directories(gone);
  // The process has to enter the directory before it is removed. Some platforms refuse to remove a
  // directory in use, hence the skip above.
  fs::current_path(gone);
  fs::remove(gone);

  ConnectionOptions o = options();
  // With no directory given, the client has to find a location by itself, and both of its sources
  // are now gone.
  o.cache_dir.reset();
  Connection connection = connect(room.url(), o);
  settle(connection);
  // Restored before the first assertion. A fatal one returns from the test at once and would leave
  // the process in a removed directory for the tests after it.
  fs::current_path(before);

  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);
  EXPECT_EQ(asked_games(room, 0).size(), 2u);
  EXPECT_TRUE(log.contains("No data-package cache: failed to determine current working directory"));
}

TEST_F(ConnectTest, AnAddressWithoutASchemeFallsBackToPlainWs) {
  Room room(room_options());
  Connection connection = connect("127.0.0.1:" + std::to_string(room.port()), options());
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected) << connection.error()->message();
  // The wss attempt comes first and fails on this plain server, so a connection without TLS shows
  // that the second attempt, over ws, was made.
  EXPECT_EQ(connection.client()->socket().tls_layer(), TlsLayer::None);
}

TEST_F(ConnectTest, WhenBothAttemptsFailTheFirstErrorStands) {
  // The wss attempt fails in TLS (both TLS clients); the ws attempt fails with the server's 404.
  dovemark::testing::TestServer server({.refuse_upgrade_with = 404});
  Connection connection = connect("127.0.0.1:" + std::to_string(server.port()), options());
  EXPECT_THAT(failure(connection), StartsWith("TLS error: "));
  // Two accepts belong to the wss attempt, one for each TLS client, and the third to the ws
  // attempt. The 404 is the later error, yet the TLS one is reported.
  EXPECT_EQ(server.tcp_accepts(), 3u);

  // A capitalised scheme is no scheme: "wss://WS://..." names the host "WS", which does not
  // resolve, and that kind of failure (Io) ends the attempt at once.
  Connection capital = connect("WS://127.0.0.1:" + std::to_string(server.port()), options());
  const std::string text = failure(capital);
  EXPECT_EQ(capital.error()->kind(), ClientError::Kind::Io) << text;
  // The count has not moved, so the capitalised address did not reach this server, not even
  // through a ws attempt.
  EXPECT_EQ(server.tcp_accepts(), 3u);
}

TEST_F(ConnectTest, EveryRefusalReason) {
  RoomOptions o = room_options();
  // The client announces itself as 0.6.6 in Connect, so a minimum of 0.7.0 makes this room refuse
  // it.
  o.minimum_version = {0, 7, 0, "Version"};
  Room strict(o);
  Room room(room_options());
  // The pointer selects the room for each case. The empty text of the last one is not compared,
  // because that refusal is checked by its type.
  const struct {
    Room* room;
    std::string slot;
    std::optional<std::string> password;
    std::string game;
    std::string text;
  } cases[] = {
      {&room, "Nobody", "pw", std::string(own_game),
       "the name provided doesn't match any names on the server"},
      {&room, "Moss", "wrong", std::string(own_game), "invalid or missing password"},
      {&room, "Moss", std::nullopt, std::string(own_game), "invalid or missing password"},
      {&room, "Moss", "pw", "Another Game", "this player isn't playing the expected game"},
      {&strict, "Moss", "pw", std::string(own_game), ""},
  };
  for (const auto& c : cases) {
    // The local variable hides the fixture's method of the same name already within its own
    // initialiser, hence the explicit this.
    ConnectionOptions options = this->options();
    options.password = c.password;
    Connection connection = connect(c.room->url(), options, c.game, c.slot);
    const std::string text = failure(connection);
    ASSERT_NE(connection.error(), nullptr);
    EXPECT_EQ(connection.error()->kind(), ClientError::Kind::ConnectionRefused);
    // std::get throws if the error is of another kind, which the check before it would have
    // reported.
    const auto& refused = std::get<ClientError::ConnectionRefused>(connection.error()->value);
    ASSERT_EQ(refused.reasons.size(), 1u) << text;
    if (c.room == &strict) {
      EXPECT_TRUE(std::holds_alternative<RefusalReason::InvalidVersion>(refused.reasons[0].value)) << text;
    } else {
      EXPECT_EQ(text, "Archipelago refused connection: " + c.text);
    }
  }

  // The server's own list, as it stands: the fifth name and one this client does not know.
  room.hold("Connect");
  // Taken before connecting: the number of connections so far is the index that the next one gets.
  // Holding Connect keeps the room from answering, so the scripted refusal is the only reply.
  const std::size_t index = room.connections();
  Connection scripted = connect(room.url(), options());
  // The refusal must not be sent before Connect has arrived. Until then the client awaits a
  // different message and would report a protocol violation instead.
  update_until(scripted, [&](const auto&) { return count(room, index, "Connect") == 1; });
  ASSERT_TRUE(
      room.send_text(index, R"([{"cmd":"ConnectionRefused","errors":["InvalidItemsHandling","Busy"]}])"));
  // A known name turns into its sentence, while the unknown "Busy" is kept word for word. Both
  // stay in the server's order.
  EXPECT_EQ(failure(scripted), "Archipelago refused connection: invalid ItemsHandling flag, Busy");
}

TEST_F(ConnectTest, OnlyTheAwaitedMessageMayCome) {
  RoomOptions o = room_options();
  // The message itself is well formed. It is an error purely because it arrives while RoomInfo is
  // awaited.
  o.before_room_info = {R"([{"cmd":"Print","text":"hello"}])"};
  Room chatty(o);
  Connection connection = connect(chatty.url(), options());
  EXPECT_EQ(
      failure(connection),
      "Archipelago server violated the expected protocol: unexpected response Print, expected RoomInfo");
}

TEST_F(ConnectTest, NoGameNeedsAGamelessTagBeforeAnyNetworkActivity) {
  Room room(room_options());
  ConnectionOptions o = options();
  o.tags = {Name("AP")};
  Connection refused = connect(room.url(), o, std::nullopt);
  EXPECT_EQ(failure(refused),
            R"(game was None but tags {"AP"} didn't contain "HintGame", "Tracker", or "TextOnly")");
  EXPECT_EQ(refused.error()->kind(), ClientError::Kind::Lookup);
  // The tags are checked before anything is opened, so the room has seen no connection at all.
  EXPECT_EQ(room.connections(), 0u);
  // Disconnected stays so.
  EXPECT_TRUE(update_connection(refused).empty());

  // With "Tracker" the rule passes and Connect goes out with no game.
  o.tags = {Name("Tracker")};
  // The room counts from zero here, as the refused attempt did not reach it. That is why a single
  // Connect is expected below.
  Connection tracker = connect(room.url(), o, std::nullopt);
  settle(tracker);
  EXPECT_EQ(tracker.kind(), Connection::Kind::Connected);
  const auto connects = room.wait_for_messages("Connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_THAT(json::to_string(connects[0].message), HasSubstr(R"("game":null,)"));
  EXPECT_THAT(json::to_string(connects[0].message), HasSubstr(R"("tags":["Tracker"])"));
}

TEST_F(ConnectTest, AHugeTeamNumberCostsOnePseudoPlayer) {
  RoomOptions o = room_options();
  // The largest 32-bit team number. A client that stored one pseudo-player for each team up to the
  // highest would need over four billion entries.
  o.other_players = {{.team = 4294967295, .slot = 1, .alias = "Far", .name = Name("Far")}};
  Room room(o);
  Connection connection = connect(room.url(), options());
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);
  const Client& client = *connection.client();
  // Moss, Far and the server pseudo-players of their two teams.
  EXPECT_EQ(client.players().size(), 4u);
  // Teams 0 and 4294967295 have players and stored pseudo-players. Team 77 has neither, so its
  // pseudo-player is made by the lookup.
  for (const std::uint32_t team : {0u, 77u, 4294967295u}) {
    const auto server = client.player(team, 0);
    ASSERT_TRUE(server.has_value()) << team;
    EXPECT_EQ((*server)->alias, "Archipelago");
    EXPECT_EQ((*server)->team, team);
  }
  EXPECT_EQ((*client.player(4294967295, 1))->alias, "Far");
  // The client's state is watched next instead of the events, because the history may already have
  // come with the update that settle returned, whose events are dropped here.
  EXPECT_FALSE(client.player(77, 1).has_value());
  // The session goes on: the history arrives.
  update_until(connection, [&](const auto&) { return connection.client()->received_items().size() == 2; });
}

TEST_F(ConnectTest, AServerCloseEndsTheConnectionAfterWhatCameBeforeIt) {
  Room room(room_options());
  Connection connection = connect(room.url(), options());
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);

  // An unrequested answer is an error event, and the connection stays.
  ASSERT_TRUE(room.send_text(0, R"([{"cmd":"LocationInfo","locations":[]}])"));
  // The history was delivered during settle, so the first event seen now is the one for the
  // unrequested answer.
  auto unrequested = update_until(connection, [](const auto& events) { return !events.empty(); });
  ASSERT_THAT(kinds(unrequested), ElementsAre(Event::Kind::Error));
  // While the connection goes on, the event carries the real error. When the connection ends, as
  // below, the event says Elsewhere and the state holds the error.
  EXPECT_EQ(std::get<Event::Error>(unrequested[0].value).error.kind(), ClientError::Kind::ProtocolViolation);
  EXPECT_EQ(connection.kind(), Connection::Kind::Connected);

  // Sent before the close, so the items must be reported before the error even if both arrive in
  // one update.
  room.push_items("Moss", {NetworkItem{1002, 1100, 1, 0}});
  ASSERT_TRUE(room.close(0, "bye"));
  auto events = update_until(
      connection, [&](const auto&) { return connection.kind() == Connection::Kind::Disconnected; });
  ASSERT_THAT(kinds(events), ElementsAre(Event::Kind::ReceivedItems, Event::Kind::Error));
  EXPECT_EQ(std::get<Event::Error>(events[1].value).error.kind(), ClientError::Kind::Elsewhere);
  EXPECT_EQ(connection.error()->message(), "Connection closed normally");
  // The end is reported once; further updates of a disconnected connection give nothing.
  EXPECT_TRUE(update_connection(connection).empty());
}

// Dropping a connection closes its socket before the drop returns, in every state: nothing needs
// to poll the context afterwards (after a disconnect nothing does).
TEST_F(ConnectTest, DroppingAConnectionClosesItsSocketAtOnce) {
  {
    SCOPED_TRACE("in the upgrade handshake");
    Room room(room_options());
    // The room accepts the TCP connection but leaves the upgrade unanswered, which keeps the
    // client in this stage.
    room.hang_handshakes();
    {
      Connection connection = connect(room.url(), options());
      update_until(connection, [&](const auto&) { return room.tcp_accepts() == 1; });
      EXPECT_EQ(connection.kind(), Connection::Kind::Connecting);
    }
    // Nothing has updated the connection or polled the io_context since the inner scope ended, so
    // the close must come from the destructor.
    EXPECT_TRUE(room.wait_for_hung_closed());
  }
  // An empty held text means that no command is held, and the code tests its first character for
  // that. The kind is what the connection must be at the moment it is dropped.
  const struct {
    const char* stage;
    bool room_info;
    const char* held;
    Connection::Kind kind;
  } cases[] = {
      {"awaiting RoomInfo", false, "", Connection::Kind::Connecting},
      {"awaiting Connected", true, "Connect", Connection::Kind::Connecting},
      {"connected", true, "", Connection::Kind::Connected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    RoomOptions o = room_options();
    o.send_room_info = c.room_info;
    Room room(o);
    if (*c.held) room.hold(c.held);
    {
      Connection connection = connect(room.url(), options());
      // What to wait for depends on the case: the connected state itself, a first message reaching
      // the room where a command is held, or just the accepted connection where the room stays
      // silent after the handshake.
      update_until(connection, [&](const auto&) {
        return c.kind == Connection::Kind::Connected ? connection.kind() == c.kind
               : *c.held                             ? !room.messages().empty()
                                                     : room.connections() == 1;
      });
      EXPECT_EQ(connection.kind(), c.kind);
    }
    // Called after the scope has ended and without further updates, for the same reason as in the
    // handshake case.
    EXPECT_TRUE(room.wait_for_closed(0));
  }
}

// The games' tables are built off the polling thread while Connect awaits its answer. A connect
// dropped then leaves the job running with nothing of the sequence's to touch (a large package keeps
// it busy past the drop), and the next connect from the same cache still works.
TEST_F(ConnectTest, AConnectDroppedWhileItsTablesAreBuiltLeavesTheJobNothingToTouch) {
  RoomOptions o = room_options();
  o.games.push_back(dovemark::testing::generate_games(
      {.games = 1, .items_per_game = 20000, .locations_per_game = 20000})[0]);
  const Name large(o.games.back().name);
  Room room(o);
  room.hold("Connect");
  {
    Connection connection = connect(room.url(), options());
    // Connect is sent while the tables are being built, so its arrival marks the moment at which
    // to drop the connection.
    update_until(connection, [&](const auto&) { return count(room, 0, "Connect") == 1; });
    EXPECT_EQ(connection.kind(), Connection::Kind::Connecting);
  }
  EXPECT_TRUE(room.wait_for_closed(0));

  // Lifts the hold, so the second attempt gets its answer.
  room.hold("Connect", false);
  Connection again = connect(room.url(), options());
  settle(again);
  ASSERT_EQ(again.kind(), Connection::Kind::Connected) << (again.error() ? again.error()->message() : "");
  // The dropped attempt had already stored the packages, since the cache is written before
  // Connected is awaited. The second one can read them all from disk.
  EXPECT_EQ(count(room, 1, "GetDataPackage"), 0u);
  const auto found = again.client()->games().find(large);
  ASSERT_NE(found, again.client()->games().end());
  // The full count shows that the dropped attempt left neither a partial file nor a partial table.
  EXPECT_EQ(found->second.locations().size(), 20000u);
}

// A cache read that does not end (a stalled disk) holds up the connect, not the worker: every
// update still returns, and the package is taken at a later step once the read ends.
TEST_F(ConnectTest, ACacheReadThatDoesNotEndHoldsUpOnlyTheConnect) {
  Room room(room_options());
  {
    // A first connect fills the cache, and leaving the scope closes it, so the next connection
    // starts from a warm cache.
    Connection cold = connect(room.url(), options());
    settle(cold);
    ASSERT_EQ(cold.kind(), Connection::Kind::Connected) << (cold.error() ? cold.error()->message() : "");
  }
  ASSERT_TRUE(room.wait_for_closed(0));
  const fs::path file =
      cache_file_path(data_package_dir(cache.path()), own_game, checksums_of(room).at(Name(own_game)));
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    // The stored bytes are kept in memory, because the file is about to be replaced by a pipe at
    // the same path.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(bytes.empty());
  fs::remove(file);
  if (!dovemark::testing::make_named_pipe(file)) GTEST_SKIP() << "no named pipes here";

  Connection warm = connect(room.url(), options());
  // Opening a named pipe for reading blocks until someone opens it for writing. These updates
  // return all the same, so the read cannot be running on the thread that calls them.
  for (int update = 0; update < 3; ++update) {
    EXPECT_TRUE(update_connection(warm).empty());
    EXPECT_EQ(warm.kind(), Connection::Kind::Connecting);
  }
  // Connect has to wait for the package, so it must not have gone out yet.
  EXPECT_EQ(count(room, 1, "Connect"), 0u);

  // Opening the pipe for writing lets the stalled read go on.
  std::thread writer([&] { std::ofstream(file, std::ios::binary) << bytes; });
  // The writer runs on its own thread because this one has to keep updating while the pipe is
  // read. The join comes before the fatal assertion: returning with a joinable thread would end
  // the process.
  settle(warm);
  writer.join();
  ASSERT_EQ(warm.kind(), Connection::Kind::Connected) << (warm.error() ? warm.error()->message() : "");
  // What came through the pipe was accepted as the cached package, so the room was not asked for
  // it.
  EXPECT_EQ(count(room, 1, "GetDataPackage"), 0u);
  const auto found = warm.client()->games().find(Name(own_game));
  ASSERT_NE(found, warm.client()->games().end());
  EXPECT_EQ(found->second.items().size(), 3u);
}

// Short limits, so that the tests do not wait out the real ones.
ConnectionOptions with_short_limits(ConnectionOptions o) {
  // The idle limit stays well above the other two, so that it cannot fire first and hide which of
  // them ended the attempt.
  o.timeouts.handshake = std::chrono::milliseconds(300);
  o.timeouts.idle = std::chrono::seconds(20);
  o.answer_timeout = std::chrono::milliseconds(300);
  return o;
}

// A server that stops at any point of the connect fails the attempt in time, saying what it
// waited for; a package cut off mid-frame counts as no progress once its bytes stop.
TEST_F(ConnectTest, AServerThatFallsSilentFailsTheConnectInTime) {
  const std::string cut_frame = [] {
    // The length of 10 is passed because the header contains zero bytes, at which a plain string
    // literal would end. 0x81 marks a final text frame and 0x7f says that an eight-byte length
    // follows, whose last bytes 0f 42 40 make 1,000,000. The body behind it is far shorter, so the
    // frame stays incomplete.
    std::string header("\x81\x7f\0\0\0\0\0\x0f\x42\x40", 10);  // a text frame of 1,000,000 bytes
    return header + R"([{"cmd":"DataPackage","data":{"games":{"Mossling Randomizer":{"item_name_to_id":{)";
  }();
  // Each case stops the server at a later point, through a missing RoomInfo, a held command or a
  // hanging handshake. The expected text has to name what was awaited at that point.
  const struct {
    const char* stage;
    bool room_info;
    const char* held;
    bool hang;
    bool tls;
    std::string expected;
  } cases[] = {
      {"the upgrade handshake", true, "", true, false, "IO error: the server stopped answering (timed out)"},
      // Both TLS attempts time out; the second's error stands.
      {"the TLS handshake", true, "", true, true,
       "TLS error: system TLS: the server stopped answering (timed out)"},
      {"after the handshake", false, "", false, false, "IO error: timed out awaiting RoomInfo"},
      {"mid-package", true, "GetDataPackage", false, false, "IO error: timed out awaiting DataPackage"},
      {"after RoomInfo and the package", true, "Connect", false, false,
       "IO error: timed out awaiting Connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    RoomOptions o = room_options();
    o.send_room_info = c.room_info;
    o.tls = c.tls;
    Room room(o);
    if (*c.held) room.hold(c.held);
    if (c.hang) room.hang_handshakes();
    Connection connection = connect(room.url(), with_short_limits(options()));
    // The cases share one cache directory. The earlier ones end before a package arrives, so this
    // one still has to ask for it, and that request is the message waited for here.
    if (std::string_view(c.held) == "GetDataPackage") {
      update_until(connection, [&](const auto&) { return !room.messages().empty(); });
      ASSERT_TRUE(room.send(0, {{dovemark::testing::Opcode::Raw, cut_frame}}));
      // After the partial frame nothing more is sent, so the answer timeout has to run out
      // although some bytes did arrive.
      room.silence(0);
    }
    EXPECT_EQ(failure(connection), c.expected);
  }
}

// Once connected, the client pings an idle server; a server that answers stays connected however
// long it is idle, and one that stops answering ends the connection.
TEST_F(ConnectTest, AnIdleConnectionPingsAndEndsWhenTheServerStopsAnswering) {
  Room room(room_options());
  ConnectionOptions o = options();
  // Short enough for several pings within the test. The other limits keep their defaults.
  o.timeouts.idle = std::chrono::milliseconds(400);
  Connection connection = connect(room.url(), o);
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);
  const auto pings = [&] {
    std::size_t n = 0;
    // Pings are counted from the frames that the room received on this connection, so they are the
    // client's own.
    for (const auto& frame : room.frames(0)) n += frame.opcode == dovemark::testing::Opcode::Ping;
    return n;
  };
  // Three pings answered: longer than the idle limit, and still connected.
  update_until(connection, [&](const auto&) { return pings() >= 3; });
  // Still connected here shows that an answer resets the idle limit; without that, the first
  // unanswered period would have ended the connection.
  EXPECT_EQ(connection.kind(), Connection::Kind::Connected);

  // From now on pings stay unanswered, and the next idle period ends the connection.
  room.silence(0);
  const auto events = update_until(
      connection, [&](const auto&) { return connection.kind() == Connection::Kind::Disconnected; });
  ASSERT_THAT(kinds(events), ElementsAre(Event::Kind::Error));
  EXPECT_EQ(connection.error()->message(), "IO error: the server stopped answering (timed out)");
}

// A frame over 16 MiB ends the connection with the space-limit error, a kind that ends it (so the
// session reconnects); what came before it is still handled.
TEST_F(ConnectTest, AFrameOverTheLimitEndsTheConnection) {
  RoomOptions o = room_options();
  // With compression, a long run of one letter would shrink far below the limit. Sent
  // uncompressed, the frame is as large as the text.
  o.deflate = false;
  Room room(o);
  Connection connection = connect(room.url(), options());
  settle(connection);
  ASSERT_EQ(connection.kind(), Connection::Kind::Connected);
  room.push_items("Moss", {NetworkItem{1002, 1100, 1, 0}});
  // 20 MiB of letters plus the JSON around them, against a limit of 16 MiB, which is 16777216
  // bytes.
  const std::string big = R"([{"cmd":"Print","text":")" + std::string(20 * 1024 * 1024, 'x') + R"("}])";
  // The client stops reading at the frame's header, so the write may never finish.
  auto sending = std::async(std::launch::async, [&] { room.send_text(0, big); });
  // The items were pushed before the large frame and must be reported first, although the frame
  // behind them ends the connection.
  const auto events = update_until(
      connection, [&](const auto&) { return connection.kind() == Connection::Kind::Disconnected; });
  ASSERT_THAT(kinds(events), ElementsAre(Event::Kind::ReceivedItems, Event::Kind::Error));
  // The error quotes the size announced in the frame's header, which equals the text's length as
  // nothing is compressed.
  EXPECT_EQ(connection.error()->message(),
            fmt::format("Space limit exceeded: a frame of {} bytes is over the limit of 16777216 bytes",
                        big.size()));
  // Dropping the connection lets a blocked write end. The future from std::async waits for its
  // task when destroyed, so without this the test could hang at its end.
  room.drop(0);
}

TEST_F(ConnectTest, TwoConnectionsStoringTheSamePackagesLeaveWholeFiles) {
  RoomOptions o = room_options();
  // A large package takes longer to write, which makes it likelier that both connections store the
  // same file at once.
  o.games.push_back(dovemark::testing::generate_games(
      {.games = 1, .items_per_game = 20000, .locations_per_game = 20000})[0]);
  Room room(o);
  // Two workers, each with a context of its own, connect cold at the same moment.
  auto run = [&](asio::io_context& context) {
    // Called directly, as the fixture's connect is tied to one io_context and each thread here
    // needs its own. Both still share the room and the cache directory.
    Connection connection = begin_connect(context, room.url(), "Moss", std::string(own_game), options());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (connection.kind() == Connection::Kind::Connecting && std::chrono::steady_clock::now() < deadline) {
      update_connection(connection);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return connection.kind();
  };
  asio::io_context other;
  // The worker writes second, and it is read only after the join, so no lock is needed.
  Connection::Kind first{}, second{};
  std::thread worker([&] { second = run(other); });
  first = run(io);
  worker.join();
  EXPECT_EQ(first, Connection::Kind::Connected);
  EXPECT_EQ(second, Connection::Kind::Connected);
  // Losing the race for a file must not be logged as a failure by either connection.
  EXPECT_TRUE(log.starting_with("Failed").empty());
  const fs::path packages = data_package_dir(cache.path());
  for (const auto& [name, checksum] : checksums_of(room)) {
    const fs::path file = cache_file_path(packages, name, checksum);
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto stored = protocol::read_game_data(text);
    ASSERT_TRUE(stored) << name.view();
    // A file mixed from two writers would fail to parse or would lack this checksum.
    EXPECT_EQ(stored->checksum, checksum);
    // Nothing but the file itself in the game's directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace archipelago
