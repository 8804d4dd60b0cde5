// The edition step and the worker commands on a session whose server accepts the WebSocket and then
// says nothing, so the session stays connecting and the steps show the game's side alone.
#include "dovemark/mossling/edition_step.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archipelago/json/writer.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/test_server.hpp"
#include "pipe_bridge.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;
using core::ApState;
using core::DeliveryState;

// The update is raw JSON text pasted in after the snapshot. An empty view leaves the member out,
// which is not the same as sending null.
std::string reply(const testing::SnapshotFields& fields, std::string_view connection_update = {}) {
  std::string line = R"({"ok":true,"snapshot":)" + json::to_string(testing::snapshot_value(fields));
  if (!connection_update.empty()) line += R"(,"connection_update":)" + std::string(connection_update);
  return line + "}\n";
}
// The text goes in unescaped, so it must not hold a quote or a backslash.
std::string refusal(std::string_view error) {
  return R"({"ok":false,"error":")" + std::string(error) + "\"}\n";
}

// The order of the members matters. The context is built from settings(), which asks the server
// for its address, so the server must be declared before it; it is also destroyed after the
// context that may still be connecting to it.
class EditionStepTest : public ::testing::Test {
 protected:
  // The context takes over the bridge, while pipes keeps the far end, where the tests feed replies
  // and read requests.
  EditionStepTest() : context(settings()) {
    context.adapter.bridge = std::move(pipes.bridge);
    context.adapter.manifest = json::Value(json::Object{{"slot", json::Value("Moss")}});
  }
  core::SessionSettings settings() {
    core::SessionSettings s;
    s.server = server.url();
    s.slot = "Moss";
    s.game = "Mossling Randomizer";
    s.receive_items = true;
    return s;
  }

  testing::TestServer server;
  PipeBridge pipes;
  MosslingContext context;
};

// The line is built from the snapshot already held, so no reply is fed. The 3 is the size of the
// checked set, and the game counts as waiting because ready was not set. The text goes to the
// activity log, not into the return value.
TEST_F(EditionStepTest, StatusLine) {
  context.adapter.snapshot.checked = {1, 2, 3};
  context.adapter.snapshot.total = 50;
  context.adapter.snapshot.received = 7;
  context.adapter.snapshot.goal = true;
  ASSERT_TRUE(handle_worker_command(context, core::TextCommand{"status"}));
  ASSERT_EQ(context.status.activity.size(), 1u);
  EXPECT_EQ(context.status.activity.back().kind, core::ActivityKind::CommandResult);
  EXPECT_EQ(context.status.activity.back().item_class, std::nullopt);
  EXPECT_EQ(context.status.activity.back().text,
            "Mossling: 3 / 50 checks; 7 durable item receipts; native waiting; goal complete.");
}

TEST_F(EditionStepTest, RefusedCommandsLeaveTheGameAlone) {
  // Commands match exactly, including case and trailing spaces. A bare "say" is unknown, but "say
  // " with its space is recognised and gets as far as the session, which then refuses it. The slot
  // comparison is also case-sensitive, and an empty slot does not mean the current one.
  const std::pair<core::WorkerCommand, std::string_view> refusals[] = {
      {core::TextCommand{"say"}, "Use the connection controls or say MESSAGE"},
      {core::TextCommand{"Status"}, "Use the connection controls or say MESSAGE"},
      {core::TextCommand{"tracker-hint"}, "Use the connection controls or say MESSAGE"},
      {core::TextCommand{"reconnect "}, "Use the connection controls or say MESSAGE"},
      {core::RetryEffect{3}, "Use the connection controls or say MESSAGE"},
      {core::ConnectServer{"ws://127.0.0.1:1", "moss", std::nullopt},
       "Choose the slot belonging to this seed"},
      {core::ConnectServer{"ws://127.0.0.1:1", "", std::nullopt}, "Choose the slot belonging to this seed"},
      // The session is still connecting.
      {core::TextCommand{"say "}, "not connected"},
  };
  for (const auto& [command, text] : refusals) {
    auto result = handle_worker_command(context, command);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
  }
  // Every refusal comes before any request to the game, so even a connection command with a wrong
  // slot sends no "offline".
  EXPECT_EQ(pipes.requests(), "");
  EXPECT_EQ(context.session.settings().server, server.url());
}

TEST_F(EditionStepTest, PollsWhileNotLiveTakesTheGamesConnectionUpdateAndHaltsOnAFailedPoll) {
  testing::SnapshotFields game;
  game.checked = {3, 1};
  game.received = 2;
  game.total = 9;
  // The first poll's reply pushes a connection update without a server: the session is
  // reconfigured with an empty address (after its own "offline").
  pipes.feed(reply(game, R"({"password":"pw"})"));
  // Answers the second "offline" of the same step, the one sent before the session is
  // reconfigured.
  pipes.feed(reply(game));
  auto first = edition_step(context);
  EXPECT_EQ(first.ap, ApState::Connecting);
  EXPECT_EQ(first.delivery, DeliveryState::WaitingForGameplay);
  EXPECT_EQ(first.process, core::ProcessState::Attached);
  EXPECT_EQ(first.locations, (core::LocationProgress{2, 9}));
  EXPECT_EQ(first.receive_cursor, 2u);
  // The returned status still shows the address held before the update, although the settings
  // checked below have already changed.
  EXPECT_EQ(first.server, server.url());
  EXPECT_EQ(first.slot, "Moss");
  EXPECT_EQ(first.seed, std::nullopt);
  EXPECT_EQ(first.version, "Dovemark Mossling 0.1.0");
  EXPECT_FALSE(context.adapter.bridge.connection_update);
  EXPECT_EQ(context.session.settings().server, "");
  EXPECT_EQ(context.session.settings().password, "pw");

  // A failed poll shows as Blocked in the same step; later steps leave the game alone.
  pipes.feed(refusal("gone"));
  auto halted = edition_step(context);
  EXPECT_EQ(halted.delivery, DeliveryState::Blocked);
  EXPECT_EQ(halted.delivery_detail, "gone");
  EXPECT_EQ(halted.ap, ApState::Disconnected);
  // Logged like a failed step, once (beside the failure of the connection to the empty address).
  std::vector<std::string> errors;
  for (const auto& entry : halted.activity)
    if (entry.kind == core::ActivityKind::Error) errors.push_back(entry.text);
  EXPECT_THAT(errors, ::testing::Contains("gone").Times(1));
  // No reply is fed for this step, because a halted context must not poll the game.
  auto again = edition_step(context);
  EXPECT_EQ(again.delivery_detail, "gone");
  // The revision rises with each of the three steps, even when the status has nothing new and the
  // activity log has not grown.
  EXPECT_EQ(again.revision, 3u);
  EXPECT_EQ(again.activity.size(), halted.activity.size());
  // Two requests come from the first step and one from the failed poll. The halted step added
  // none.
  EXPECT_EQ(pipes.requests(), "{\"cmd\":\"offline\"}\n{\"cmd\":\"offline\"}\n{\"cmd\":\"offline\"}\n");

  // Even a game that reports itself ready shows the halt.
  context.adapter.snapshot.ready = true;
  EXPECT_EQ(edition_step(context).delivery, DeliveryState::Blocked);
}

TEST_F(EditionStepTest, ReadyGameShowsReadyButNotSynchronizedWhileConnecting) {
  testing::SnapshotFields game;
  game.ready = true;
  game.goal = true;
  game.fingerprint = "fp";
  pipes.feed(reply(game));
  // The game's own ready flag is enough for Ready while the server is still silent. The absent
  // detail sets this apart from a synchronized session, which carries a text there.
  auto ready = edition_step(context);
  EXPECT_EQ(ready.delivery, DeliveryState::Ready);
  EXPECT_EQ(ready.delivery_detail, std::nullopt);
  EXPECT_EQ(ready.goal, "Complete");
  EXPECT_TRUE(ready.gameplay_ready);
  EXPECT_EQ(ready.save_identity, "fp");
}

TEST_F(EditionStepTest, ConnectionCommandsNeedTheGamesOfflineFirst) {
  testing::SnapshotFields game;
  // Disconnect: refused by the game, nothing changes; accepted, the session stops and the state
  // shows Disconnected instead of Connecting.
  pipes.feed(refusal("busy"));
  EXPECT_EQ(handle_worker_command(context, core::Disconnect{}).error(), "busy");
  EXPECT_TRUE(context.session.enabled());
  pipes.feed(reply(game));
  ASSERT_TRUE(handle_worker_command(context, core::Disconnect{}));
  EXPECT_FALSE(context.session.enabled());
  EXPECT_TRUE(context.user_disconnected);
  // A step still polls the game after the user has disconnected, so it needs a reply of its own.
  pipes.feed(reply(game));
  EXPECT_EQ(edition_step(context).ap, ApState::Disconnected);

  // reconnect and ConnectServer lift a halt, but only after a successful "offline".
  context.halt_error = "halted";
  pipes.feed(refusal("busy"));
  EXPECT_EQ(handle_worker_command(context, core::TextCommand{"reconnect"}).error(), "busy");
  EXPECT_EQ(context.halt_error, "halted");
  // The session is still stopped from the disconnect above; the refused reconnect must not start
  // it.
  EXPECT_FALSE(context.session.enabled());
  pipes.feed(reply(game));
  ASSERT_TRUE(handle_worker_command(context, core::TextCommand{"reconnect"}));
  EXPECT_EQ(context.halt_error, std::nullopt);
  EXPECT_TRUE(context.session.enabled());
  EXPECT_FALSE(context.user_disconnected);

  // Both are set again by hand to show that ConnectServer clears them as reconnect does.
  context.halt_error = "halted";
  context.user_disconnected = true;
  pipes.feed(reply(game));
  ASSERT_TRUE(handle_worker_command(context, core::ConnectServer{"ws://127.0.0.1:2", "Moss", "secret"}));
  EXPECT_EQ(context.halt_error, std::nullopt);
  EXPECT_FALSE(context.user_disconnected);
  EXPECT_EQ(context.session.settings().server, "ws://127.0.0.1:2");
  EXPECT_EQ(context.session.settings().password, "secret");
  // The command carries only server, slot and password, so the game name must survive from the old
  // settings.
  EXPECT_EQ(context.session.settings().game, "Mossling Randomizer");
}

TEST_F(EditionStepTest, OpenSessionFolderTakesTheReplySnapshotOrReturnsTheRefusal) {
  context.adapter.history_ready = true;
  pipes.feed(refusal("no folder"));
  EXPECT_EQ(handle_worker_command(context, core::OpenSessionFolder{}).error(), "no folder");
  // The refusal leaves the snapshot at its defaults, with no part of the reply taken over.
  EXPECT_EQ(context.adapter.snapshot, NativeSnapshot{});
  testing::SnapshotFields game;
  game.fingerprint = "fp";
  pipes.feed(reply(game));
  ASSERT_TRUE(handle_worker_command(context, core::OpenSessionFolder{}));
  EXPECT_EQ(context.adapter.snapshot.fingerprint, "fp");
  EXPECT_TRUE(context.adapter.history_ready);  // only "offline" and "pair" clear it
  EXPECT_EQ(pipes.requests(), "{\"cmd\":\"open_session_folder\"}\n{\"cmd\":\"open_session_folder\"}\n");
}

}  // namespace
}  // namespace dovemark::mossling
