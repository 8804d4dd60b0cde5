// The worker with the edition's step and command handler, as the window drives it: commands go in
// through the channel, statuses come out of the slot, the game answers over pipes and the session
// talks to a room on loopback.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archipelago/json/writer.hpp"
#include "dovemark/core/worker.hpp"
#include "dovemark/mossling/edition_step.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/moss_fern_room.hpp"
#include "dovemark/testing/mossling_game.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/scratch_dir.hpp"
#include "panels.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;
using core::ApState;
using core::ClientStatus;
using core::DeliveryState;

json::Value manifest() {
  return json::Value(json::Object{{"slot", json::Value("Moss")}});
}

// Fern's game is left out of the data package.
testing::RoomOptions room_options() {
  // The room, the game model and the expected texts of the tests rest on these numbers. Both
  // entries of moss_items carry an id named in mossling_items, 10 and 11, and a number from
  // fern_locations, 100 and 101. A change here also changes the receipt count, the log lines and
  // the item list that the tests compare.
  testing::MossFernRoom room;
  room.seed_name = "worker-seed";
  room.moss_items = {{10, 100, 2, 0}, {11, 101, 2, 0}};
  room.mossling_items = {{"Moss Seed", 10}, {"Lantern", 11}};
  room.mossling_locations = {{"Pool 1", 1}, {"Pool 2", 2}};
  room.manifest = manifest();
  room.fern_locations = {100, 101};
  room.fern_data_package = false;
  return testing::moss_fern_room_options(room);
}

// The game at the other end of the bridge: a thread that answers every request line read from one
// pipe with the model's reply on the other, until the worker closes its end.
class GamePipes {
 public:
  // The constructor opens two pipes and splits them: the worker's ends go into bridge, the far
  // ends move into the thread's closure, which is mutable so that it can move and use them. The
  // thread captures this, so the object has to stay where it was built; the fixture emplaces it in
  // an optional for that.
  explicit GamePipes(testing::MosslingGame game) : game_(std::move(game)) {
    auto requests = open_pipe();
    auto replies = open_pipe();
    if (!requests || !replies) std::abort();
    bridge.output = std::move(requests->write_end);
    bridge.input = std::make_unique<BufferedReader>(std::move(replies->read_end));
    thread_ = std::thread(
        [this, in = std::move(requests->read_end), out = std::move(replies->write_end)]() mutable {
          BufferedReader reader(std::move(in));
          for (;;) {
            auto line = reader.read_line();
            // A failed read or an empty line ends the loop, which is how the thread learns that
            // the worker has closed its end.
            if (!line || line->empty()) break;
            if (line->ends_with('\n')) line->pop_back();
            auto reply = game_.answer(*line);
            // The model is given the request without its line feed, and the feed is put back on
            // the reply. Only a Line reply is written; another kind, or a failed write, ends the
            // game's side.
            const auto* bytes = std::get_if<testing::GameReply::Line>(&reply.action);
            if (!bytes || !out->write_all(bytes->bytes + "\n")) break;
          }
        });
  }
  // The join returns only after the loop has ended, so the worker's end of the request pipe must
  // be closed first. With bridge still held here the join would wait forever, because members are
  // destroyed only after this body.
  ~GamePipes() {
    if (thread_.joinable()) thread_.join();
  }

  // The worker's ends of both pipes; start() moves them into the adapter, which then owns them.
  NativeBridge bridge;

 private:
  // Held by value, while the tests go on steering the fixture's own game object after the thread
  // has started. They rely on copies of the model sharing their state.
  testing::MosslingGame game_;
  std::thread thread_;
};

// Fixture that runs one worker against a room and a game model. A test sets the public-to-it
// fields first, calls start() once, then alternates send() and wait_status(); the fields are read
// only inside start(), so later changes to them do not reach the worker.
class WorkerCommands : public ::testing::Test {
 protected:
  // Set before any worker exists, so that whatever is looked up through this variable during the
  // test falls inside the scratch directory.
  void SetUp() override { local_.emplace("LOCALAPPDATA", scratch_.path().string()); }
  // The order matters: the worker is told to stop and joined before pipes_ is reset, because the
  // game thread joined there ends only when the worker's end of the pipe is gone. worker_ is empty
  // when a test never started one.
  void TearDown() override {
    if (worker_) {
      (void)core::try_send_command(worker_->handle, core::Shutdown{});
      worker_->handle.commands.release();
      worker_->thread.join();
    }
    pipes_.reset();
  }

  // An empty server stands for the fixture's own room, and no password is sent unless one is
  // given.
  void start(std::string server = {}, std::optional<std::string> password = std::nullopt) {
    core::SessionSettings settings;
    settings.server = server.empty() ? room.url() : std::move(server);
    settings.slot = "Moss";
    settings.game = "Mossling Randomizer";
    settings.password = std::move(password);
    settings.receive_items = true;
    settings.reconnect_delay = reconnect_delay;
    MosslingContext context(std::move(settings));
    context.logged_room = logged_room;
    context.logged_items = logged_items;
    // This starts the game thread, so it is already reading when the worker sends its first
    // request.
    pipes_.emplace(game);
    context.adapter.bridge = std::move(pipes_->bridge);
    context.adapter.manifest = manifest();
    context.adapter.fingerprint = "launch-fp";
    auto spawned = core::spawn_worker(std::move(context), edition_step, handle_worker_command);
    ASSERT_TRUE(spawned);
    worker_.emplace(std::move(*spawned));
  }

  void send(core::WorkerCommand command) {
    ASSERT_TRUE(core::try_send_command(worker_->handle, std::move(command)));
  }

  // Takes statuses until one satisfies `done`; the last one taken otherwise.
  ClientStatus wait_status(const std::function<bool(const ClientStatus&)>& done,
                           std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // Polls every 10 ms until the deadline. A status is taken out of the slot, so one that an
    // earlier wait consumed is not looked at again: each wait needs a status published since. On
    // time-out the failure is recorded without stopping the test, and the caller gets the last
    // status taken, or a default one if there was none.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ClientStatus last;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = core::take_status(*worker_->handle.status)) {
        last = std::move(*status);
        if (done(last)) return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no such status; the last one: " << core::status_json_pretty(last);
    return last;
  }

  static bool ready(const ClientStatus& s) {
    return s.ap == ApState::Authenticated && s.delivery == DeliveryState::Ready;
  }
  // Builds a predicate for wait_status that owns its text: refused("not connected") matches the
  // detail "Action refused: not connected" and nothing longer or shorter.
  static auto refused(std::string text) {
    return [text = "Action refused: " + std::move(text)](const ClientStatus& s) {
      return s.delivery_detail == text;
    };
  }

  testing::Room room{room_options()};
  testing::MosslingGame game;
  // Pause between connection attempts; a test that needs several failures in a row shortens it
  // before start().
  std::chrono::milliseconds reconnect_delay{2000};
  // What the log had listed before this worker's first connection.
  std::optional<core::SessionIdentity> logged_room;
  // Goes with logged_room: how many of that room's entries the log has already listed.
  std::uint64_t logged_items = 0;

 private:
  testing::ScratchDir scratch_{"dovemark-worker"};
  std::optional<testing::ScopedEnvironment> local_;
  std::optional<GamePipes> pipes_;
  std::optional<core::SpawnedWorker> worker_;
};

TEST_F(WorkerCommands, SayStatusAndRefusals) {
  start();
  wait_status(ready);

  send(core::TextCommand{"say hello there"});
  auto says = room.wait_for_messages("Say");
  ASSERT_EQ(says.size(), 1u);
  // The value is compared as JSON text, hence the quotes inside the raw string. Everything after
  // "say " is sent, inner space included.
  EXPECT_EQ(json::to_string(*says[0].message.find("text")), R"("hello there")");

  send(core::TextCommand{"status"});
  auto status = wait_status([](const ClientStatus& s) {
    return !s.activity.empty() && s.activity.back().kind == core::ActivityKind::CommandResult;
  });
  EXPECT_EQ(status.activity.back().text,
            "Mossling: 0 / 10 checks; 2 durable item receipts; native ready; goal in progress.");

  // Command words are matched by case: "Reconnect" is refused, while "reconnect" works in the next
  // test. "say" needs a message.
  const std::vector<core::WorkerCommand> refused_commands = {
      core::TextCommand{"tracker-hint"}, core::TextCommand{"say"}, core::TextCommand{"Reconnect"},
      core::RetryEffect{3}};
  for (const auto& command : refused_commands) {
    send(command);
    wait_status(refused("Use the connection controls or say MESSAGE"));
    // A later success clears the refusal.
    send(core::TextCommand{"status"});
    // All four refusals have the same text, so the loop waits until it is gone; otherwise the next
    // round could be satisfied by the previous refusal.
    wait_status([](const ClientStatus& s) {
      return s.delivery_detail == "Production Mossling session synchronized";
    });
  }
  // Differs from the session's slot "Moss" only in case, and that is enough to be refused.
  send(core::ConnectServer{room.url(), "moss", std::nullopt});
  wait_status(refused("Choose the slot belonging to this seed"));
}

TEST_F(WorkerCommands, DisconnectReconnectAndRecoveryFromAHaltedSession) {
  start();
  wait_status(ready);

  send(core::Disconnect{});
  // Connections are numbered from 0 in the order they are made, so the reconnect below is number
  // 1.
  ASSERT_TRUE(room.wait_for_closed(0));
  wait_status([](const ClientStatus& s) { return s.ap == ApState::Disconnected && !s.seed; });
  send(core::TextCommand{"say anyone?"});
  auto refusal = wait_status(refused("not connected"));
  // Shown under the headline, not only while authenticated.
  EXPECT_EQ(gui::status_reason(refusal), "Action refused: not connected");

  send(core::TextCommand{"reconnect"});
  ASSERT_TRUE(room.wait_for_connected(1));
  wait_status(ready);

  // The game loads another save; its next reply names another save than the session's: the session
  // halts.
  game.load_save("save-2");
  auto halted = wait_status([](const ClientStatus& s) { return s.delivery == DeliveryState::Blocked; });
  EXPECT_EQ(halted.delivery_detail, "adapter session does not match host session");
  EXPECT_EQ(halted.ap, ApState::Disconnected);
  EXPECT_EQ(gui::status_reason(halted),
            "Delivery is blocked: adapter session does not match host session\n"
            "Press Reconnect to resume delivery.");
  EXPECT_EQ(halted.save_identity, "save-2");
  EXPECT_EQ(halted.activity.back().kind, core::ActivityKind::Error);
  EXPECT_EQ(halted.activity.back().text, "adapter session does not match host session");
  ASSERT_TRUE(room.wait_for_closed(1));
  // The halted session must not have delivered its items into the other save.
  EXPECT_TRUE(game.view().items.empty());

  // Back on the first save, "reconnect" lifts the halt.
  game.load_save("save-1");
  send(core::TextCommand{"reconnect"});
  wait_status(ready);
  EXPECT_TRUE(game.view().faults.empty()) << ::testing::PrintToString(game.view().faults);
  // Each item is there exactly once, although the session has been connected three times by now.
  EXPECT_EQ(game.view().items, (std::vector<std::int64_t>{10, 11}));
}

// Keeps the order of the log, so back() is the latest entry of that kind.
std::vector<std::string> lines_of(const ClientStatus& status, core::ActivityKind kind) {
  std::vector<std::string> out;
  for (const auto& entry : status.activity)
    if (entry.kind == kind) out.push_back(entry.text);
  return out;
}

TEST_F(WorkerCommands, EachConnectionFailureIsNamedOnceInTheLogTheStatusAndTheHeader) {
  auto locked_options = room_options();
  locked_options.slots[0].password = "pw";
  testing::Room locked{locked_options};
  auto slotless_options = room_options();
  slotless_options.slots[0].name = "Moth";
  testing::Room slotless{slotless_options};
  testing::Room down{room_options()};
  // The address is read while the room runs; after stop() it leads to a room that no longer
  // answers.
  const std::string down_url = down.url();
  down.stop();

  const std::string wrong_password = "Archipelago refused connection: invalid or missing password";
  const std::string unknown_slot =
      "Archipelago refused connection: the name provided doesn't match any names on the server";
  reconnect_delay = std::chrono::milliseconds(20);
  start(locked.url(), "not the password");
  // A failure seen on three attempts in a row: one line with its count, the cause in the status and
  // under the header's headline, also while the next attempt is connecting.
  auto failing = [&](const std::string& text, std::string_view attempts) {
    // Holds the text by reference, so callers pass a string that outlives the wait; the line is
    // built once, for example the text followed by " (3 attempts)".
    return [&text, line = fmt::format("{} ({} attempts)", text, attempts)](const ClientStatus& s) {
      return s.delivery_detail == text && !s.activity.empty() && s.activity.back().text == line;
    };
  };
  auto status = wait_status(failing(wrong_password, "3"));
  EXPECT_EQ(status.ap, ApState::Connecting);
  EXPECT_EQ(gui::status_headline(status), "Connecting to Archipelago…");
  EXPECT_EQ(gui::status_reason(status), wrong_password);
  EXPECT_EQ(lines_of(status, core::ActivityKind::Error).size(), 1u);

  send(core::ConnectServer{slotless.url(), "Moss", std::nullopt});
  status = wait_status(failing(unknown_slot, "2"));
  EXPECT_EQ(gui::status_reason(status), unknown_slot);
  send(core::ConnectServer{down_url, "Moss", std::nullopt});
  // The wording of this failure is not fixed here but taken from the status and reused below. The
  // comparison with unknown_slot is needed because the previous failure's line can also end in "(2
  // attempts)".
  status = wait_status([&](const ClientStatus& s) {
    return s.delivery_detail && *s.delivery_detail != unknown_slot &&
           s.activity.back().text.ends_with("(2 attempts)");
  });
  const std::string down_text = *status.delivery_detail;
  EXPECT_EQ(gui::status_reason(status), down_text);
  // The first two lines are matched only up to the bracket, since further attempts may have raised
  // their counts before the next command took effect.
  EXPECT_THAT(
      lines_of(status, core::ActivityKind::Error),
      ::testing::ElementsAre(::testing::StartsWith(wrong_password + " ("),
                             ::testing::StartsWith(unknown_slot + " ("), down_text + " (2 attempts)"));

  // A connect that succeeds ends the failure; the next one is a line of its own again.
  send(core::ConnectServer{room.url(), "Moss", std::nullopt});
  status = wait_status(ready);
  EXPECT_EQ(status.delivery_detail, "Production Mossling session synchronized");
  EXPECT_EQ(gui::status_reason(status), std::nullopt);
  send(core::ConnectServer{down_url, "Moss", std::nullopt});
  status = wait_status([&](const ClientStatus& s) { return s.delivery_detail == down_text; });
  // No count follows the text: the attempt was not added to the earlier line for the same address.
  EXPECT_EQ(lines_of(status, core::ActivityKind::Error).back(), down_text);
}

TEST_F(WorkerCommands, ConnectWithAnEmptyPasswordFieldKeepsThePasswordForTheSameServer) {
  auto locked_options = room_options();
  locked_options.slots[0].password = "pw";
  testing::Room locked{locked_options};
  start(locked.url(), "pw");
  wait_status(ready);
  // The window sends no password when its field is empty: the launch's stays.
  send(core::ConnectServer{locked.url(), "Moss", std::nullopt});
  ASSERT_TRUE(locked.wait_for_connected(1));
  wait_status(ready);
  // A typed one replaces it.
  send(core::ConnectServer{locked.url(), "Moss", "wrong"});
  wait_status([](const ClientStatus& s) {
    return s.delivery_detail == "Archipelago refused connection: invalid or missing password";
  });
  send(core::ConnectServer{locked.url(), "Moss", "pw"});
  wait_status(ready);
}

TEST_F(WorkerCommands, AReconnectToTheSameRoomListsNoHistoryAgain) {
  start();
  auto status = wait_status(ready);
  EXPECT_THAT(lines_of(status, core::ActivityKind::ReceivedItem),
              ::testing::ElementsAre(::testing::StartsWith("#0 "), ::testing::StartsWith("#1 ")));
  // The room ends the connection, so the worker has to come back by itself, without a command.
  room.drop(0);
  ASSERT_TRUE(room.wait_for_connected(1));
  room.push_items("Moss", {{10, 101, 2, 0}});
  status = wait_status([](const ClientStatus& s) {
    return ready(s) && !s.activity.empty() && s.activity.back().text.starts_with("#2 ");
  });
  // Two lines from the first connection and one for the pushed item; listing the history again
  // would give five.
  EXPECT_EQ(lines_of(status, core::ActivityKind::ReceivedItem).size(), 3u);
}

TEST_F(WorkerCommands, AConnectionToAnotherRoomListsItsHistoryFromTheStart) {
  // The log had listed two entries of another seed's room.
  logged_room = core::SessionIdentity{"Mossling Randomizer", "another-seed", 0, 1};
  // If this count were carried over to the new room, its entries #0 and #1 would be passed over
  // and the list below would be empty.
  logged_items = 2;
  start();
  auto status = wait_status(ready);
  EXPECT_THAT(lines_of(status, core::ActivityKind::ReceivedItem),
              ::testing::ElementsAre(::testing::StartsWith("#0 "), ::testing::StartsWith("#1 ")));
}

}  // namespace
}  // namespace dovemark::mossling
