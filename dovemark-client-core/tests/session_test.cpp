#include "dovemark/core/session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "archipelago/client/connection.hpp"
#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "dovemark/core/worker.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/poll_until.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/scratch_dir.hpp"

namespace dovemark::core {
namespace {

namespace ap = archipelago;
namespace json = archipelago::json;
using testing::Room;
using testing::RoomMessage;
using testing::RoomOptions;
using namespace std::chrono_literals;

constexpr std::string_view game_name = "Mossling Randomizer";

// The game side as the session sees it: what the game reports, and what the session asked of it.
struct GameDouble {
  bool history_ready = false;

  std::string fingerprint = "save-1";
  std::set<std::int64_t> checked;
  bool ready = true;
  bool goal = false;
  std::expected<void, std::string> manifest_check;
  std::optional<std::string> pair_failure;
  // When set, the save the game claims after pairing (another save than the one it paired).
  std::optional<SaveIdentity> claimed_save;

  std::optional<SaveIdentity> paired;
  std::vector<SessionIdentity> pair_requests;
  std::vector<json::Value> pair_slot_data;
  // history_ready and the client's history size at each tick.
  std::vector<std::pair<bool, std::size_t>> ticks;
};

AdapterStatus adapter_status(const GameDouble& game) {
  AdapterStatus status;
  if (game.claimed_save) {
    status.save_identity = *game.claimed_save;
  } else if (game.paired) {
    status.save_identity = *game.paired;
  } else {
    status.save_identity = std::unexpected(std::string("AP slot has not been paired"));
  }
  if (!game.ready) status.not_ready = "Waiting for native Mossling handshake";
  status.checked = game.checked;
  if (game.history_ready) {
    status.goal_reached = game.goal;
  } else {
    status.goal_reached = std::unexpected(std::string("Awaiting authoritative AP item history"));
  }
  return status;
}

std::expected<void, std::string> check_slot_manifest(const GameDouble& game, const json::Value&) {
  return game.manifest_check;
}

std::expected<SaveIdentity, std::string> send_pair(GameDouble& game, const SessionIdentity& identity,
                                                   const json::Value& slot_data) {
  game.pair_requests.push_back(identity);
  game.pair_slot_data.push_back(slot_data);
  if (game.pair_failure) return std::unexpected(*game.pair_failure);
  game.paired = SaveIdentity{identity.game, identity.seed, game.fingerprint, identity.team, identity.slot};
  game.history_ready = false;
  return *game.paired;
}

std::expected<void, std::string> send_tick(GameDouble& game, ap::Client& client, std::span<const ap::Event>) {
  game.ticks.emplace_back(game.history_ready, client.received_items().size());
  return {};
}

static_assert(SessionAdapter<GameDouble>);

// The data-package cache of every connection goes to a folder of the test program's own, set before
// any test starts a thread.
class CacheFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_.emplace("dovemark-session-test");
    local_.emplace("LOCALAPPDATA", dir_->path().string());
  }
  void TearDown() override {
    local_.reset();
    dir_.reset();
  }

 private:
  std::optional<dovemark::testing::ScratchDir> dir_;
  std::optional<dovemark::testing::ScopedEnvironment> local_;
};
const auto* const cache_folder = ::testing::AddGlobalTestEnvironment(new CacheFolder);

json::Value slot_data() {
  return json::Object{{"manifest", json::Object{{"slot", "Moss"}}}, {"manifest_fingerprint", "fp-1"}};
}

RoomOptions room_options() {
  RoomOptions options;
  options.seed_name = "seed-1";
  options.games = {testing::RoomGame{std::string(game_name),
                                     {{"Moss", 100}, {"Stone", 101}},
                                     {{"L1", 1}, {"L3", 3}, {"L5", 5}, {"L9", 9}},
                                     ""}};
  testing::RoomSlot slot;
  slot.name = "Moss";
  slot.game = std::string(game_name);
  slot.items = {{100, 1, 1, 0}, {101, 3, 1, 1}};
  slot.locations = {1, 3, 5, 9};
  slot.checked = {3};
  slot.slot_data = slot_data();
  options.slots.push_back(std::move(slot));
  return options;
}

SessionSettings settings_for(const Room& room) {
  SessionSettings settings;
  settings.server = room.url();
  settings.slot = "Moss";
  settings.game = std::string(game_name);
  settings.receive_items = true;
  return settings;
}

std::vector<std::string> commands_of(const std::vector<RoomMessage>& messages) {
  std::vector<std::string> cmds;
  for (const RoomMessage& m : messages) cmds.push_back(m.cmd);
  return cmds;
}

std::vector<std::int64_t> locations_of(const RoomMessage& message) {
  std::vector<std::int64_t> ids;
  for (const json::Value& id : message.message.find("locations")->as_array()) ids.push_back(id.as_unsigned());
  return ids;
}

// The messages with this "cmd" that the room has received, once there are `count` of them. A
// connection's queued frames go out as its context runs, so the context runs while waiting.
std::vector<RoomMessage> received(Room& room, boost::asio::io_context& io, std::string_view cmd,
                                  std::size_t count = 1) {
  std::vector<RoomMessage> found;
  testing::poll_until(io, [&] {
    found.clear();
    for (RoomMessage& m : room.messages()) {
      if (m.cmd == cmd) found.push_back(std::move(m));
    }
    return found.size() >= count;
  });
  return found;
}

// A session against a room, with a clock the test moves by hand.
class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(RoomOptions options = room_options()) : room_(std::move(options)) {}

  void start(std::optional<bool> receive_items = true) {
    SessionSettings settings = settings_for(room_);
    settings.receive_items = receive_items;
    session_.emplace(std::move(settings), now_, io_);
  }

  // Steps until `done` holds for an outcome, waiting for the connection's I/O between steps. Fails
  // the test when that takes longer than the deadline.
  StepOutcome step_until(const std::function<bool(const StepOutcome&)>& done,
                         std::chrono::seconds deadline = 10s) {
    StepOutcome outcome;
    const bool got_there = testing::poll_until(
        io_,
        [&] {
          outcome = session_->step(now_, game_);
          return done(outcome);
        },
        deadline);
    if (!got_there) ADD_FAILURE() << "the session did not get there in time";
    return outcome;
  }
  StepOutcome step_until_connected() {
    return step_until([](const StepOutcome& o) { return !o || o->connected; });
  }
  StepOutcome step_until_failed() {
    return step_until([](const StepOutcome& o) { return !o; });
  }
  std::vector<RoomMessage> sent(std::string_view cmd, std::size_t count = 1) {
    return received(room_, io_, cmd, count);
  }

  Room room_;
  boost::asio::io_context io_;
  SessionClock::time_point now_ = SessionClock::now();
  GameDouble game_;
  std::optional<ApSession> session_;
};

TEST_F(SessionTest, FirstConnectedStepPairsTicksAndReports) {
  game_.checked = {5, 3, 9};
  start();
  StepOutcome outcome = step_until_connected();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->connected);
  // "Connected" came with the whole history, so no fence was needed.
  EXPECT_EQ(outcome->note, std::nullopt);
  EXPECT_TRUE(session_->history_ready());
  EXPECT_FALSE(session_->fence_pending());
  EXPECT_TRUE(std::ranges::any_of(outcome->events,
                                  [](const ap::Event& e) { return e.kind() == ap::Event::Kind::Connected; }));

  ASSERT_EQ(game_.pair_requests.size(), 1u);
  EXPECT_EQ(game_.pair_requests[0], (SessionIdentity{std::string(game_name), "seed-1", 0, 1}));
  EXPECT_EQ(game_.pair_slot_data[0], slot_data());
  ASSERT_TRUE(session_->journal());
  EXPECT_EQ(session_->journal()->session, *game_.paired);
  EXPECT_TRUE(session_->paired());
  // The same step ticked with the complete history and made the first report.
  ASSERT_EQ(game_.ticks.size(), 1u);
  EXPECT_EQ(game_.ticks[0], std::make_pair(true, std::size_t{2}));
  EXPECT_EQ(session_->report_at(), now_ + 200ms);

  auto checks = sent("LocationChecks");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(locations_of(checks[0]), (std::vector<std::int64_t>{5, 9}));
  auto connects = sent("Connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(*connects[0].message.find("items_handling"), json::Value::from_unsigned(7));
  EXPECT_EQ(*connects[0].message.find("game"), json::Value(game_name));
  EXPECT_THAT(commands_of(room_.messages()), ::testing::Not(::testing::Contains("Sync")));
}

// With no items asked for, "Connected" comes alone and the fence establishes the history.
TEST_F(SessionTest, FenceSendsSyncThenGetAndWaitsForTheEmptyAnswer) {
  room_.hold("Sync");
  room_.hold("Get");
  start(std::nullopt);
  StepOutcome first = step_until_connected();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->note, std::string(awaiting_history_note));
  EXPECT_TRUE(session_->fence_pending());
  EXPECT_FALSE(session_->history_ready());
  ASSERT_EQ(game_.ticks.size(), 1u);
  EXPECT_FALSE(game_.ticks[0].first);

  auto gets = sent("Get");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(*gets[0].message.find("keys"), json::Value(json::Array{}));
  std::vector<std::string> cmds = commands_of(room_.messages());
  const auto sync = std::ranges::find(cmds, "Sync");
  ASSERT_NE(sync, cmds.end());
  EXPECT_EQ(std::find(sync, cmds.end(), "Get"), sync + 1);

  // Still waiting: the note stays.
  EXPECT_EQ(session_->step(now_, game_)->note, std::string(awaiting_history_note));
  ASSERT_TRUE(room_.send_text(0, R"([{"cmd":"Retrieved","keys":{}}])"));
  StepOutcome ready = step_until([](const StepOutcome& o) { return !o || !o->note; });
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_TRUE(session_->history_ready());
  EXPECT_FALSE(session_->fence_pending());
  EXPECT_TRUE(game_.ticks.back().first);
}

TEST_F(SessionTest, FenceFailures) {
  struct Case {
    const char* frame;
    const char* failure;
  };
  const Case cases[] = {
      {R"([{"cmd":"Retrieved","keys":{"k":1}}])", "item history fence returned unexpected keys"},
      // An error fails the fence even when the same update completed the history.
      {R"([{"cmd":"ReceivedItems","index":0,"items":[]},{"cmd":"InvalidPacket","text":"bad"}])",
       "cannot establish item history after AP protocol error: client sent invalid packet: bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    Room room(room_options());
    room.hold("Sync");
    room.hold("Get");
    boost::asio::io_context io;
    SessionSettings settings = settings_for(room);
    settings.receive_items = std::nullopt;
    ApSession session(std::move(settings), now_, io);
    GameDouble game;
    StepOutcome outcome;
    // Connected, with the fence's Get held at the room; then its answer fails the fence.
    ASSERT_TRUE(testing::poll_until(io, [&] {
      outcome = session.step(now_, game);
      return !outcome || outcome->connected;
    }));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(received(room, io, "Get").size(), 1u);
    ASSERT_TRUE(room.send_text(0, c.frame));
    testing::poll_until(io, [&] {
      outcome = session.step(now_, game);
      return !outcome;
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.failure);
    // Looking at a used fence again reports it as cancelled.
    if (session.fence_pending()) {
      EXPECT_EQ(session.step(now_, game).error(), "item history fence response was cancelled");
    }
  }
}

TEST_F(SessionTest, ReconnectWaitsTheDelayAfterEachFailure) {
  room_.stop();
  start();
  const auto t0 = now_;
  StepOutcome failed = step_until([](const StepOutcome& o) { return o && o->note; });
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->connected);
  EXPECT_EQ(session_->reconnect_at(), t0 + 2s);

  // Disconnected, and no new error: nothing is opened and the time is not pushed.
  now_ = t0 + 1999ms;
  StepOutcome waiting = session_->step(now_, game_);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->events.empty());
  EXPECT_EQ(waiting->note, failed->note);
  EXPECT_EQ(session_->reconnect_at(), t0 + 2s);

  // Due: a new attempt, which fails again and waits another delay.
  now_ = t0 + 2s;
  step_until([](const StepOutcome& o) {
    return o && std::ranges::any_of(o->events,
                                    [](const ap::Event& e) { return e.kind() == ap::Event::Kind::Error; });
  });
  EXPECT_EQ(session_->reconnect_at(), t0 + 4s);

  // A room that is back is connected at the next due attempt.
  ASSERT_TRUE(room_.start());
  now_ = t0 + 4s;
  StepOutcome back = step_until_connected();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(session_->reconnect_at(), t0 + 6s);
}

TEST_F(SessionTest, DisconnectStopsTheSessionUntilReconnect) {
  start();
  EXPECT_EQ(session_->say("hello"), std::unexpected(std::string("not connected")));
  ASSERT_TRUE(step_until_connected());
  ASSERT_TRUE(session_->say("hello"));
  auto said = sent("Say");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(*said[0].message.find("text"), json::Value("hello"));

  session_->disconnect();
  EXPECT_FALSE(session_->enabled());
  EXPECT_FALSE(session_->paired());
  EXPECT_TRUE(session_->journal());
  EXPECT_TRUE(room_.wait_for_closed(0));
  game_.history_ready = true;
  now_ += 1h;
  StepOutcome idle = session_->step(now_, game_);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->events.empty());
  EXPECT_EQ(idle->note, std::nullopt);
  EXPECT_FALSE(idle->connected);
  EXPECT_FALSE(game_.history_ready);
  EXPECT_EQ(session_->say("again"), std::unexpected(std::string("not connected")));
  EXPECT_EQ(room_.connections(), 1u);

  session_->reconnect(now_);
  EXPECT_EQ(session_->reconnect_at(), now_ + 2s);
  StepOutcome back = step_until_connected();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(room_.connections(), 2u);
  EXPECT_EQ(game_.pair_requests.size(), 2u);
}

TEST_F(SessionTest, PairingFailures) {
  struct Case {
    const char* name;
    std::function<void(GameDouble&)> arrange;
    std::string failure;
  };
  const Case cases[] = {
      {"manifest", [](GameDouble& g) { g.manifest_check = std::unexpected(std::string("no manifest")); },
       "no manifest"},
      {"pair refused", [](GameDouble& g) { g.pair_failure = "bridge closed"; }, "bridge closed"},
      {"empty fingerprint", [](GameDouble& g) { g.fingerprint.clear(); },
       "game paired save with a different Archipelago session or empty save identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room(room_options());
    boost::asio::io_context io;
    ApSession session(settings_for(room), now_, io);
    GameDouble game;
    c.arrange(game);
    StepOutcome outcome;
    testing::poll_until(io, [&] {
      outcome = session.step(now_, game);
      return !outcome || outcome->connected;
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.failure);
    EXPECT_FALSE(session.paired());
    EXPECT_FALSE(session.journal());
  }
}

TEST_F(SessionTest, TheJournalKeepsTheFirstSaveAcrossReconnectsAndReconfiguration) {
  start();
  ASSERT_TRUE(step_until_connected());
  const SaveIdentity first = session_->journal()->session;

  // The server goes away and comes back: the same save pairs again.
  room_.restart();
  step_until([](const StepOutcome& o) { return o && !o->connected; });
  now_ += 2s;
  StepOutcome again = step_until_connected();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(game_.pair_requests.size(), 2u);
  EXPECT_EQ(session_->journal()->session, first);

  // Reconfigured to the same room: the other settings stay, and another save is refused.
  session_->reconfigure(room_.url("localhost"), "Moss", std::string("pw"), now_);
  EXPECT_EQ(session_->settings().server, room_.url("localhost"));
  EXPECT_EQ(session_->settings().password, std::optional<std::string>("pw"));
  EXPECT_EQ(session_->settings().game, game_name);
  EXPECT_EQ(session_->settings().receive_items, std::optional<bool>(true));
  EXPECT_EQ(session_->settings().reconnect_delay, 2s);
  EXPECT_EQ(session_->settings().report_interval, 200ms);
  game_.fingerprint = "save-2";
  StepOutcome refused = step_until_failed();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "reconnect session differs from active delivery journal");
  EXPECT_EQ(session_->journal()->session, first);
}

TEST_F(SessionTest, ProgressReportsFollowTheIntervalAndResendUntilTheServerListsTheChecks) {
  room_.hold("LocationChecks");
  game_.checked = {5, 3, 9};
  game_.goal = true;
  start();
  ASSERT_TRUE(step_until_connected());
  auto first = sent("LocationChecks");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(locations_of(first[0]), (std::vector<std::int64_t>{5, 9}));
  auto goal = sent("StatusUpdate");
  ASSERT_EQ(goal.size(), 1u);
  EXPECT_EQ(*goal[0].message.find("status"), json::Value::from_unsigned(30));

  // Not yet due.
  now_ += 199ms;
  ASSERT_TRUE(session_->step(now_, game_));
  // Due: the unlisted checks and the goal go out again.
  now_ += 1ms;
  ASSERT_TRUE(session_->step(now_, game_));
  auto checks = sent("LocationChecks", 2);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(locations_of(checks[1]), (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(sent("StatusUpdate", 2).size(), 2u);
  EXPECT_EQ(session_->report_at(), now_ + 200ms);

  // Once the server lists 5 and 9, only a new check goes out.
  room_.hold("LocationChecks", false);
  ASSERT_TRUE(room_.send_text(0, R"([{"cmd":"RoomUpdate","checked_locations":[5,9]}])"));
  step_until([this](const StepOutcome&) {
    const ap::Client* client = session_->client();
    return !client || client->checked_locations().contains(9);
  });
  game_.checked.insert(1);
  now_ += 200ms;
  ASSERT_TRUE(session_->step(now_, game_));
  checks = sent("LocationChecks", 3);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(locations_of(checks[2]), (std::vector<std::int64_t>{1}));
}

TEST_F(SessionTest, AGameThatIsNotReadyOrClaimsAnotherSaveReportsNothing) {
  game_.checked = {5};
  game_.goal = true;
  game_.ready = false;
  start();
  ASSERT_TRUE(step_until_connected());
  now_ += 200ms;
  ASSERT_TRUE(session_->step(now_, game_));

  SaveIdentity other = *game_.paired;
  other.fingerprint = "save-2";
  game_.claimed_save = other;
  now_ += 200ms;
  StepOutcome mismatch = session_->step(now_, game_);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "adapter session does not match host session");

  // Nothing was reported by any of these steps; a Say marks the end of what the session sent.
  game_.claimed_save.reset();
  ASSERT_TRUE(session_->say("end"));
  ASSERT_EQ(sent("Say").size(), 1u);
  EXPECT_THAT(commands_of(room_.messages()), ::testing::Not(::testing::Contains("LocationChecks")));
  EXPECT_THAT(commands_of(room_.messages()), ::testing::Not(::testing::Contains("StatusUpdate")));
}

// The worker owns the io_context of the session's connections; ending the worker with a live
// connection drops the socket before the context (the sanitizer builds check the order).
TEST_F(SessionTest, AWorkerEndsCleanlyWithALiveConnection) {
  room_.hold("LocationChecks");
  game_.checked = {5};
  WorkerContext<GameDouble> context(settings_for(room_), game_);
  auto step = [](WorkerContext<GameDouble>& c) {
    StepOutcome outcome = c.session.step(SessionClock::now(), c.adapter);
    StatusUpdateRecord record;
    record.ap = outcome && outcome->connected ? ApState::Authenticated : ApState::Connecting;
    return apply_status_update(c.status, std::move(record));
  };
  auto handle = [](WorkerContext<GameDouble>&, WorkerCommand) -> std::expected<void, std::string> {
    return {};
  };
  auto worker = spawn_worker(std::move(context), step, handle);
  ASSERT_TRUE(worker);
  // The first report comes from the step that paired, so the worker's session is live now.
  ASSERT_EQ(room_.wait_for_messages("LocationChecks").size(), 1u);
  ASSERT_TRUE(try_send_command(worker->handle, Shutdown{}));
  EXPECT_EQ(worker->thread.join(), WorkerOutcome::Finished);
  EXPECT_TRUE(room_.wait_for_closed(0));
}

TEST(SessionOptions, MadeFreshFromTheSettings) {
  SessionSettings settings;
  settings.password = "pw";
  settings.receive_items = true;
  ap::ConnectionOptions options = connection_options(settings);
  EXPECT_EQ(options.password, std::optional<std::string>("pw"));
  EXPECT_EQ(options.receive_items, std::optional<bool>(true));
  EXPECT_TRUE(options.receive_starting_inventory);
  EXPECT_FALSE(options.cache_dir);
  EXPECT_TRUE(options.tags.empty());
  EXPECT_FALSE(options.tls_config);
}

}  // namespace
}  // namespace dovemark::core
