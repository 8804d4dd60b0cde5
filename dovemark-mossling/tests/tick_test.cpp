// The tick against a connected client over loopback: the server's messages go through the client's
// dispatch, the adapter's requests go to the game over pipes, and what the client sends arrives at a
// test server.
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/mossling/adapter.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/poll_until.hpp"
#include "dovemark/testing/test_server.hpp"
#include "pipe_bridge.hpp"

namespace dovemark::mossling {
namespace {

namespace asio = boost::asio;
namespace json = archipelago::json;
namespace protocol = archipelago::protocol;
using archipelago::Event;

template <class T>
T only_message(std::string_view frame) {
  auto messages = protocol::read_server_messages(frame);
  if (!messages || messages->size() != 1) {
    ADD_FAILURE() << "unreadable fixture frame: " << frame;
    return T{};
  }
  return std::get<T>(std::move(messages->front()));
}

constexpr std::string_view room_info_frame =
    R"([{"cmd":"RoomInfo","version":{"major":0,"minor":6,"build":6,"class":"Version"},)"
    R"("generator_version":{"major":0,"minor":6,"build":6,"class":"Version"},"tags":["AP"],"password":false,)"
    R"("permissions":{"release":2,"collect":2,"remaining":2},"hint_cost":10,"location_check_points":1,)"
    R"("games":["Mossling Randomizer","Fern Game"],"datapackage_checksums":{},"seed_name":"seed-1",)"
    R"("time":1700000000.5}])";

constexpr std::string_view connected_frame =
    R"([{"cmd":"Connected","team":0,"slot":1,"players":[{"team":0,"slot":1,"alias":"Moss","name":"Moss"},)"
    R"({"team":0,"slot":2,"alias":"Fern","name":"Fern"}],"missing_locations":[1,2,3],"checked_locations":[],)"
    R"("slot_data":{},"slot_info":{"1":{"name":"Moss","game":"Mossling Randomizer","type":1,"group_members":[]},)"
    R"("2":{"name":"Fern","game":"Fern Game","type":1,"group_members":[]}},"hint_points":0}])";

// A client connected to a test server (which stays silent; the test hands the client its messages),
// an adapter whose bridge is a pipe pair, and the game's replies written ahead.
class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto socket = connect();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(server.wait_for_connection(0));
    auto client = archipelago::build_connected_client(
        std::move(*socket), only_message<protocol::RoomInfo>(room_info_frame), {},
        only_message<protocol::Connected>(connected_frame), archipelago::ServerTimeOffset{});
    ASSERT_TRUE(client) << client.error().message();
    client_.emplace(std::move(*client));
    adapter.bridge = std::move(pipes.bridge);
    adapter.manifest = json::Value(json::Object{{"slot", json::Value("Moss")}});
    adapter.fingerprint = "fp";
    // Paired with the save that the game's replies name unless a test says otherwise.
    adapter.paired = core::SaveIdentity{"Mossling Randomizer", "seed-1", "save-1", 0, 1};
    adapter.snapshot.fingerprint = "save-1";
  }

  std::optional<archipelago::Socket> connect() {
    auto result =
        std::make_shared<std::optional<std::expected<archipelago::Socket, archipelago::ClientError>>>();
    asio::co_spawn(
        io,
        [url = server.url(), result]() -> asio::awaitable<void> {
          result->emplace(co_await archipelago::socket_connect(url));
        },
        asio::detached);
    testing::poll_until(io, [&] { return result->has_value(); });
    if (!result->has_value() || !result->value()) return std::nullopt;
    return std::move(result->value().value());
  }

  archipelago::Client& client() { return *client_; }

  // Hands one server frame to the client, as the connection update would; returns its events.
  std::vector<Event> deliver(std::string_view frame) {
    std::vector<Event> events;
    auto messages = protocol::read_server_messages(frame);
    EXPECT_TRUE(messages) << frame;
    if (!messages) return events;
    for (auto& message : *messages) {
      if (auto event = archipelago::handle_server_message(client(), std::move(message)))
        events.push_back(std::move(*event));
    }
    return events;
  }

  // Queues the game's reply to the next request.
  void game_replies(const testing::SnapshotFields& fields) {
    pipes.feed(json::to_string(json::Value(
                   json::Object{{"ok", json::Value(true)}, {"snapshot", testing::snapshot_value(fields)}})) +
               "\n");
  }

  // The frames the server has received so far, once at least `count` are there.
  std::vector<std::string> server_frames(std::size_t count) {
    std::vector<std::string> texts;
    // The socket's writes complete on the io_context.
    testing::poll_until(io, [&] { return server.frames(0).size() >= count; });
    for (const auto& frame : server.frames(0)) texts.push_back(frame.payload);
    return texts;
  }

  asio::io_context io;
  testing::TestServer server;
  PipeBridge pipes;
  EditionAdapter adapter;

 private:
  std::optional<archipelago::Client> client_;
};

constexpr std::string_view items_0_1 =
    R"([{"cmd":"ReceivedItems","index":0,"items":[{"item":10,"location":1,"player":2,"flags":1},)"
    R"({"item":11,"location":2,"player":2,"flags":0}]}])";

TEST_F(TickTest, SendsTheWholeHistoryInIndexOrderAndAcceptsAResentIndex) {
  deliver(items_0_1);
  // The server resends index 1 with the same item.
  auto events = deliver(
      R"([{"cmd":"ReceivedItems","index":1,"items":[{"item":11,"location":2,"player":2,"flags":0}]}])");
  ASSERT_EQ(client().received_items().size(), 3u);
  adapter.history_ready = true;
  testing::SnapshotFields game;
  game.received = 2;
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), events));
  EXPECT_EQ(pipes.requests(), R"({"cmd":"tick","death_links":0,"history_ready":true,"items":[10,11]})"
                              "\n");
  EXPECT_EQ(adapter.snapshot.received, 2u);
}

TEST_F(TickTest, AGameShowingAnotherSaveHearsNoCompleteHistoryAndOwesNoDeaths) {
  const std::string incomplete = R"({"cmd":"tick","death_links":0,"history_ready":false,"items":[10,11]})"
                                 "\n";
  const std::string complete = R"({"cmd":"tick","death_links":0,"history_ready":true,"items":[10,11]})"
                               "\n";
  deliver(items_0_1);
  adapter.history_ready = true;
  adapter.snapshot.death_link_unit = 1;
  // The game's last reply named another save than the paired one.
  adapter.snapshot.fingerprint = "save-2";
  testing::SnapshotFields game;
  game.fingerprint = "save-2";
  game.deaths = 3;
  game.death_link_unit = 1;
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), {}));
  EXPECT_EQ(pipes.requests(), incomplete);
  EXPECT_TRUE(adapter.history_ready);

  // Back on the paired save, whose reply to this tick names the other save again: the history is
  // complete for this tick, but that save's deaths are not the paired save's.
  adapter.snapshot.fingerprint = "save-1";
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), {}));
  EXPECT_EQ(pipes.requests(), incomplete + complete);
  EXPECT_EQ(adapter.sent_death_links, 0u);
  ASSERT_TRUE(archipelago::socket_send(client().socket(), archipelago::protocol::Sync{}));
  EXPECT_EQ(server_frames(1), std::vector<std::string>{R"([{"cmd":"Sync"}])"});

  // Never paired: never complete.
  adapter.paired.reset();
  adapter.snapshot.fingerprint = "save-1";
  game_replies(testing::SnapshotFields{});
  ASSERT_TRUE(send_tick(adapter, client(), {}));
  EXPECT_EQ(pipes.requests(), incomplete + complete + incomplete);
}

std::string items_at(std::uint64_t index, std::vector<int> ids) {
  std::string frame = R"([{"cmd":"ReceivedItems","index":)" + std::to_string(index) + R"(,"items":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) frame += ",";
    frame += R"({"item":)" + std::to_string(ids[i]) + R"(,"location":1,"player":2,"flags":0})";
  }
  return frame + "]}]";
}

// The dispatch takes a batch only at or below the end of the history and asks for the whole history
// again otherwise, so no index gap can reach the tick; a conflicting index can.
TEST_F(TickTest, RefusesAConflictingIndexWithoutAskingTheGame) {
  deliver(items_at(0, {10, 11}));
  auto events = deliver(items_at(1, {99}));
  adapter.snapshot.fingerprint = "unchanged";
  auto tick = send_tick(adapter, client(), events);
  ASSERT_FALSE(tick);
  EXPECT_EQ(tick.error(), "conflicting AP item history index");
  EXPECT_EQ(adapter.snapshot.fingerprint, "unchanged");
  EXPECT_EQ(pipes.requests(), "");
}

std::string death_link_from(std::string_view source) {
  return R"([{"cmd":"Bounced","tags":["DeathLink"],"data":{"time":1700000001.0,"source":")" +
         std::string(source) + R"(","cause":null}}])";
}

TEST_F(TickTest, DeathLinksBothWays) {
  // Two Connected events in one call announce DeathLink once; the own slot's echo is not a death.
  std::vector<Event> events{Event{Event::Connected{}}, Event{Event::Connected{}}};
  for (auto source : {"Fern", "Moss", "Fern"})
    for (auto& event : deliver(death_link_from(source))) events.push_back(std::move(event));
  ASSERT_EQ(events.size(), 5u);
  adapter.snapshot.death_link_unit = 3;
  adapter.history_ready = true;
  testing::SnapshotFields game;
  game.deaths = 7;
  game.death_link_unit = 3;
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), events));
  EXPECT_EQ(pipes.requests(), R"({"cmd":"tick","death_links":2,"history_ready":true,"items":[]})"
                              "\n");
  // Deaths 7 at 3 per DeathLink owe two, both sent in this tick; deaths 9 owe one more.
  EXPECT_EQ(adapter.sent_death_links, 2u);
  game.deaths = 9;
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), {}));
  EXPECT_EQ(adapter.sent_death_links, 3u);

  auto frames = server_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], R"([{"cmd":"ConnectUpdate","items_handling":null,"tags":["AP","DeathLink"]}])");
  for (std::size_t i = 1; i < 4; ++i) {
    auto bounce = json::parse(frames[i]);
    ASSERT_TRUE(bounce) << frames[i];
    const json::Value& message = bounce->as_array().at(0);
    EXPECT_EQ(json::to_string(*message.find("cmd")), R"("Bounce")");
    EXPECT_EQ(json::to_string(*message.find("tags")), R"(["DeathLink"])");
    EXPECT_EQ(json::to_string(*message.find("data")->find("source")), R"("Moss")");
    EXPECT_EQ(json::to_string(*message.find("data")->find("cause")), R"("Moss lost 3 Mossling")");
  }
}

TEST_F(TickTest, DeathLinkOffOrHistoryIncompleteSendsNothingButStillCountsIncoming) {
  std::vector<Event> events{Event{Event::Connected{}}};
  for (auto& event : deliver(death_link_from(""))) events.push_back(std::move(event));
  for (auto& event : deliver(death_link_from("Fern"))) events.push_back(std::move(event));
  // No "slot" in the manifest: the own slot is the empty text, so the DeathLink with an empty source
  // is the own one.
  adapter.manifest = json::Value(json::Object{});
  adapter.history_ready = true;
  testing::SnapshotFields game;
  game.deaths = 5;
  game.death_link_unit = 0;
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), events));
  EXPECT_EQ(pipes.requests(), R"({"cmd":"tick","death_links":1,"history_ready":true,"items":[]})"
                              "\n");

  // DeathLink on, but the history not yet complete: the deaths wait.
  adapter.history_ready = false;
  game.death_link_unit = 1;
  game_replies(game);
  ASSERT_TRUE(send_tick(adapter, client(), {}));
  EXPECT_EQ(adapter.sent_death_links, 0u);
  // A later frame proves that nothing was sent before it.
  ASSERT_TRUE(archipelago::socket_send(client().socket(), archipelago::protocol::Sync{}));
  EXPECT_EQ(server_frames(1), std::vector<std::string>{R"([{"cmd":"Sync"}])"});
}

// The tick line as the request value writes it: the whole list walked into an ordered map, the ids
// in index order, the object's keys sorted by the writer.
std::string reference_tick_line(const std::vector<archipelago::ReceivedItem>& received, std::uint64_t deaths,
                                bool ready) {
  std::map<std::uint64_t, std::int64_t> history;
  for (const auto& entry : received) history.emplace(entry.index, entry.item.id);
  json::Array items;
  for (const auto& [index, id] : history) items.push_back(json::Value::from_signed(id));
  return json::to_string(json::Value(json::Object{
             {"cmd", json::Value("tick")},
             {"death_links", json::Value::from_unsigned(deaths)},
             {"history_ready", json::Value(ready)},
             {"items", json::Value(std::move(items))},
         })) +
         "\n";
}

// Ticks between batches of history, each line checked against the request value: the kept history
// must follow appends, resends, a history sent again from index 0 and a conflict exactly.
TEST_F(TickTest, LineMatchesTheRequestValueAsTheHistoryGrowsIsResentAndReplaced) {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Batch {
    std::uint64_t index;
    std::vector<std::int64_t> ids;
    std::optional<std::string> error = std::nullopt;
  };
  struct Case {
    std::string name;
    std::vector<Batch> batches;
  };
  const std::vector<Case> cases = {
      {"one batch, ids of every width and sign", {{0, {0, -1, 7, min, max, 1234567890123}}}},
      {"appends one by one", {{0, {5}}, {1, {6}}, {2, {7}}, {3, {}}}},
      {"resend of the tail with more behind it", {{0, {1, 2, 3}}, {1, {2, 3, 4, 5}}, {5, {6}}}},
      {"resend of everything from 0 with other items", {{0, {1, 2, 3}}, {0, {9, 8}}, {2, {7}}}},
      {"history emptied from 0", {{0, {1, 2}}, {0, {}}, {0, {4}}}},
      {"conflict in a resend stays a conflict",
       {{0, {1, 2, 3}},
        {2, {3, 9}},
        {1, {99}, "conflicting AP item history index"},
        {4, {10}, "conflicting AP item history index"}}},
      {"a history from 0 replaces one of the same length", {{0, {1, 2}}, {0, {3, 4}}, {2, {5}}}},
  };
  std::uint64_t deaths = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(items_at(0, {}));
    for (const Batch& batch : c.batches) {
      SCOPED_TRACE(batch.index);
      std::string frame =
          R"([{"cmd":"ReceivedItems","index":)" + std::to_string(batch.index) + R"(,"items":[)";
      for (std::size_t i = 0; i < batch.ids.size(); ++i)
        frame += std::string(i ? "," : "") + R"({"item":)" + std::to_string(batch.ids[i]) +
                 R"(,"location":1,"player":2,"flags":0})";
      deliver(frame + "]}]");
      const std::size_t before = pipes.requests().size();
      adapter.history_ready = deaths % 2 == 0;
      std::vector<Event> events;
      for (std::uint64_t i = 0; i < deaths % 3; ++i)
        for (auto& event : deliver(death_link_from("Fern"))) events.push_back(std::move(event));
      if (!batch.error) game_replies({});
      auto tick = send_tick(adapter, client(), events);
      if (batch.error) {
        ASSERT_FALSE(tick);
        EXPECT_EQ(tick.error(), *batch.error);
        EXPECT_EQ(pipes.requests().size(), before);
      } else {
        ASSERT_TRUE(tick) << tick.error();
        EXPECT_EQ(pipes.requests().substr(before),
                  reference_tick_line(client().received_items(), deaths % 3, adapter.history_ready));
      }
      ++deaths;
    }
  }
}

}  // namespace
}  // namespace dovemark::mossling
