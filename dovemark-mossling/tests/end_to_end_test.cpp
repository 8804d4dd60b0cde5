// The client end to end: the real dovemark-mossling program between the game (the Mossling game model
// at the other end of the native bridge) and a room on loopback. What the tests show comes from the
// bridge requests the game received, the messages the room received and the snapshot file.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "dovemark/mossling/entry.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/moss_fern_room.hpp"
#include "dovemark/testing/mossling_game.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/scratch_dir.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;
using archipelago::protocol::NetworkItem;
using testing::GameRequest;
using testing::MosslingGame;
using testing::MosslingGameView;
using testing::Room;
using testing::RoomMessage;

constexpr std::string_view game_name = "Mossling Randomizer";
constexpr std::string_view launch_fingerprint = "launch-fp";

json::Value manifest() {
  return json::Value(
      json::Object{{"slot", json::Value("Moss")}, {"seed_version", json::Value::from_unsigned(3)}});
}

// Moss (slot 1) plays Mossling; Fern (slot 2) is another world that finds Moss's items.
testing::RoomOptions room_options(std::vector<NetworkItem> history = {{10, 100, 2, 1}, {11, 101, 2, 0}}) {
  testing::MossFernRoom room;
  room.seed_name = "e2e-seed";
  room.moss_items = std::move(history);
  room.mossling_items = {{"Moss Seed", 10}, {"Lantern", 11}, {"Rope", 12}, {"Boots", 13}, {"Map", 14}};
  for (std::int64_t id = 1; id <= 6; ++id)
    room.mossling_locations.push_back({"Pool " + std::to_string(id), id});
  room.manifest = manifest();
  room.manifest_fingerprint = std::string(launch_fingerprint);
  room.fern_locations = {100, 101, 102, 103};
  return testing::moss_fern_room_options(room);
}

std::vector<std::int64_t> ids_of(const json::Value& message, std::string_view key) {
  std::vector<std::int64_t> ids;
  if (const json::Value* list = message.find(key); list && list->is_array()) {
    for (const json::Value& v : list->as_array())
      ids.push_back(v.kind() == json::Kind::Unsigned ? static_cast<std::int64_t>(v.as_unsigned())
                                                     : v.as_signed());
  }
  return ids;
}

std::string text_of(const json::Value* value) {
  return value ? json::to_string(*value) : std::string("<absent>");
}

// A scratch folder for the snapshot file and the data-package cache of one run.
class Scratch {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string snapshot_path() const { return (path() / "snapshot.json").string(); }
  std::optional<json::Value> snapshot() const {
    std::ifstream in(path() / "snapshot.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::parse(text.str());
    if (!value) return std::nullopt;
    return std::move(*value);
  }

 private:
  testing::ScratchDir dir_{"dovemark-e2e"};
};

// One run of the program on a thread of its own, so that the test can play the game and the room
// meanwhile. The run is ended by SIGTERM, as a launcher ends it.
class ClientRun {
 public:
  ClientRun(MosslingGame& game, std::string launch, const Scratch& scratch, std::uint64_t seconds = 120) {
    // The data-package cache goes to the scratch folder.
    local_.emplace("LOCALAPPDATA", scratch.path().string());
    testing::GameRunOptions options;
    options.program = DOVEMARK_MOSSLING_EXE;
    options.args = {"--headless-seconds", std::to_string(seconds), "--snapshot-file",
                    scratch.snapshot_path()};
    options.launch = std::move(launch);
    options.script = game.script();
    options.timeout = std::chrono::seconds(seconds + 30);
    options.control = control_;
    thread_ =
        std::thread([this, options = std::move(options)]() mutable { result_ = testing::run_game(options); });
  }
  ~ClientRun() { finish(); }

  const testing::GameRun& finish() {
    if (thread_.joinable()) {
      control_->signal(SIGTERM);
      thread_.join();
    }
    return result_;
  }

 private:
  std::optional<testing::ScopedEnvironment> local_;
  std::shared_ptr<testing::GameControl> control_ = std::make_shared<testing::GameControl>();
  testing::GameRun result_;
  std::thread thread_;
};

bool has_ready_tick_with(const MosslingGameView& view, std::size_t items) {
  return view.ready && view.items.size() >= items;
}

// The messages of one kind on one connection, as the room recorded them so far.
std::vector<json::Value> messages_of(const Room& room, std::string_view cmd,
                                     std::optional<std::size_t> connection = {}) {
  std::vector<json::Value> out;
  for (const RoomMessage& m : room.messages())
    if (m.cmd == cmd && (!connection || m.connection == *connection)) out.push_back(m.message);
  return out;
}

const json::Value& field(const json::Value& object, std::string_view key) {
  static const json::Value null;
  const json::Value* v = object.find(key);
  return v ? *v : null;
}

std::vector<std::string> activity_texts(const json::Value& status) {
  std::vector<std::string> texts;
  for (const json::Value& entry : field(status, "activity").as_array())
    texts.push_back(field(entry, "text").as_string());
  return texts;
}

TEST(EndToEnd, ASessionFromConnectToGoal) {
  Scratch scratch;
  auto options = room_options();
  // The room sends the history only when asked, so the fence shows on the wire.
  options.history_on_connect = false;
  Room room(options);
  testing::MosslingGameOptions game_options;
  game_options.death_link_unit = 1;
  game_options.total = 6;
  MosslingGame game(game_options);
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint), scratch);

  // Connect, then the fence: Sync, then a Get with no keys.
  ASSERT_TRUE(room.wait_for_connected(0, std::chrono::seconds(20)));
  auto gets = room.wait_for_messages("Get");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(text_of(gets[0].message.find("keys")), "[]");
  {
    const auto all = room.messages();
    auto at = [&](std::string_view cmd) {
      return std::find_if(all.begin(), all.end(), [&](const RoomMessage& m) { return m.cmd == cmd; }) -
             all.begin();
    };
    EXPECT_LT(at("Sync"), at("Get"));
  }

  // Pairing, then every item of the history in index order in each complete tick.
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return has_ready_tick_with(v, 2); }));
  {
    const auto view = game.view();
    const auto pair = std::find_if(view.requests.begin(), view.requests.end(),
                                   [](const GameRequest& r) { return r.cmd == "pair"; });
    ASSERT_NE(pair, view.requests.end());
    EXPECT_EQ(text_of(pair->value.find("game")), R"("Mossling Randomizer")");
    EXPECT_EQ(text_of(pair->value.find("seed")), R"("e2e-seed")");
    EXPECT_EQ(text_of(pair->value.find("slot")), "1");
    EXPECT_EQ(text_of(pair->value.find("team")), "0");
    EXPECT_EQ(field(pair->value, "slot_data"), options.slots[0].slot_data);
    for (const GameRequest& r : view.requests) {
      if (r.cmd == "tick" && field(r.value, "history_ready").as_bool()) {
        EXPECT_EQ(text_of(r.value.find("items")), "[10,11]") << r.line;
      }
    }
  }
  // DeathLink is on in the game: the connection announces it.
  auto updates = room.wait_for_messages("ConnectUpdate");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(text_of(updates[0].message.find("tags")), R"(["AP","DeathLink"])");

  // A gap (index 3 while the client holds two items) is mended by a Sync; a resend of index 1 then
  // changes nothing.
  room.push_items("Moss", {{12, 102, 2, 2}, {13, 103, 2, 4}}, 1);
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return has_ready_tick_with(v, 4); }));
  EXPECT_EQ(room.wait_for_messages("Sync", 2).size(), 2u);
  const std::size_t ticks = game.view().ready_ticks;
  room.resend_items("Moss", 1, 1);
  room.push_items("Moss", {{14, 100, 2, 0}});
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return has_ready_tick_with(v, 5); }));
  EXPECT_GT(game.view().ready_ticks, ticks);
  EXPECT_EQ(game.view().items, (std::vector<std::int64_t>{10, 11, 12, 13, 14}));
  EXPECT_EQ(messages_of(room, "Sync").size(), 2u);

  // New checks go out at every due report until the room's RoomUpdate lists them.
  room.hold("LocationChecks");
  game.check({3, 1});
  auto checks = room.wait_for_messages("LocationChecks", 2);
  ASSERT_GE(checks.size(), 2u);
  for (const auto& m : checks) EXPECT_EQ(ids_of(m.message, "locations"), (std::vector<std::int64_t>{1, 3}));
  room.hold("LocationChecks", false);
  ASSERT_TRUE(room.wait_for_messages("LocationChecks", checks.size() + 1).size() > checks.size());
  game.check({5});
  // Once 1 and 3 are listed, only 5 is new.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool only_five = false;
  for (std::size_t n = checks.size() + 2; !only_five && std::chrono::steady_clock::now() < deadline; ++n) {
    auto all = room.wait_for_messages("LocationChecks", n);
    if (all.size() < n) break;
    only_five = ids_of(all.back().message, "locations") == std::vector<std::int64_t>{5};
  }
  EXPECT_TRUE(only_five);

  // The goal: StatusUpdate 30 at every due report while the game reports it.
  game.reach_goal();
  auto goals = room.wait_for_messages("StatusUpdate", 2);
  ASSERT_GE(goals.size(), 2u);
  for (const auto& m : goals) EXPECT_EQ(text_of(m.message.find("status")), "30");

  // DeathLinks: two deaths at one per DeathLink go out as two; their echoes are not deaths for the
  // game; one DeathLink from Fern reaches the game as one.
  game.die(2);
  auto bounces = room.wait_for_messages("Bounce", 2);
  ASSERT_EQ(bounces.size(), 2u);
  for (const auto& m : bounces) {
    EXPECT_EQ(text_of(m.message.find("tags")), R"(["DeathLink"])");
    EXPECT_EQ(text_of(field(m.message, "data").find("source")), R"("Moss")");
    EXPECT_EQ(text_of(field(m.message, "data").find("cause")), R"("Moss lost 1 Mossling")");
  }
  ASSERT_TRUE(room.send_text(0, R"([{"cmd":"Bounced","tags":["DeathLink"],"data":{"time":1700000000.0,)"
                                R"("source":"Fern","cause":"Fern fell"}}])"));
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return v.death_links_received >= 1; }));
  // A further report after the DeathLink shows that nothing more is on its way.
  const std::size_t reports = messages_of(room, "StatusUpdate").size();
  room.wait_for_messages("StatusUpdate", reports + 2);
  EXPECT_EQ(game.view().death_links_received, 1u);
  EXPECT_EQ(messages_of(room, "Bounce").size(), 2u);

  const auto& result = run.finish();
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_EQ(result.error_output, "");
  EXPECT_TRUE(game.view().faults.empty()) << ::testing::PrintToString(game.view().faults);
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(text_of(status->find("ap")), R"("Authenticated")");
  EXPECT_EQ(text_of(status->find("delivery")), R"("Ready")");
  EXPECT_EQ(text_of(status->find("delivery_detail")), R"("Production Mossling session synchronized")");
  EXPECT_EQ(text_of(status->find("seed")), R"("e2e-seed")");
  EXPECT_EQ(text_of(status->find("goal")), R"("Complete")");
  EXPECT_EQ(text_of(status->find("locations")), R"({"checked":3,"total":6})");
  EXPECT_EQ(text_of(status->find("receive_cursor")), "5");
  EXPECT_EQ(field(*status, "unchecked_locations").as_array().size(), 3u);
  EXPECT_THAT(activity_texts(*status),
              ::testing::IsSupersetOf({"Authenticated with Archipelago; production Mossling session paired.",
                                       "#0 Moss Seed from Fern", "#1 Lantern from Fern", "#2 Rope from Fern",
                                       "#3 Boots from Fern", "#4 Map from Fern"}));
  // The data packages were cached under LOCALAPPDATA.
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "Archipelago" / "Cache" / "datapackage" / game_name));
}

bool paired_then_ready(const MosslingGameView& v, std::size_t pairs, std::size_t items) {
  return v.count("pair") >= pairs && v.ready && v.items.size() >= items;
}

TEST(EndToEnd, AServerThatClosesAndComesBackGetsTheSameSaveWithNoItemLostOrDoubled) {
  Scratch scratch;
  Room room(room_options());
  MosslingGame game;
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint), scratch);
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return paired_then_ready(v, 1, 2); }));

  const auto stopped = std::chrono::steady_clock::now();
  room.stop();
  ASSERT_TRUE(room.wait_for_closed(0));
  // Found while the server was away: it comes with the whole history on the next connection.
  room.push_items("Moss", {{12, 102, 2, 0}});
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.wait_for_connected(1, std::chrono::seconds(20)));
  // The client waited its reconnect delay after it saw the connection fail.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return paired_then_ready(v, 2, 3); }));

  const auto& result = run.finish();
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  const auto view = game.view();
  EXPECT_TRUE(view.faults.empty()) << ::testing::PrintToString(view.faults);
  EXPECT_EQ(view.items, (std::vector<std::int64_t>{10, 11, 12}));
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(text_of(status->find("ap")), R"("Authenticated")");
  EXPECT_EQ(text_of(status->find("delivery")), R"("Ready")");
  EXPECT_EQ(text_of(status->find("receive_cursor")), "3");
}

// A halted run: its error line and exit status, and its last status Blocked with the text, which the
// activity log holds too.
void expect_halted_with(const testing::GameRun& result, const Scratch& scratch, const std::string& text) {
  EXPECT_EQ(result.error_output, "Error: " + quote_error_text(text) + "\n");
  EXPECT_EQ(result.exit_status, 1);
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(text_of(status->find("delivery")), R"("Blocked")");
  EXPECT_EQ(field(*status, "delivery_detail").as_string(), text);
  EXPECT_EQ(text_of(status->find("ap")), R"("Disconnected")");
  EXPECT_THAT(activity_texts(*status), ::testing::Contains(text));
}

bool complete_tick(const GameRequest& r) {
  return r.cmd == "tick" && field(r.value, "history_ready").as_bool();
}

TEST(EndToEnd, AGameThatSwitchesSavesAfterPairingGetsNoHistoryForTheNewSave) {
  Scratch scratch;
  Room room(room_options());
  MosslingGame game;
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint), scratch);
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return paired_then_ready(v, 1, 2); }));

  // The player loads another save mid-session; the game's next reply names it. The session halts
  // there: it disconnects and the game hears "offline".
  game.load_save("save-2");
  ASSERT_TRUE(room.wait_for_closed(0, std::chrono::seconds(20)));
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return v.requests.back().cmd == "offline"; }));

  const auto& result = run.finish();
  expect_halted_with(result, scratch, "adapter session does not match host session");
  const auto view = game.view();
  EXPECT_TRUE(view.items.empty()) << ::testing::PrintToString(view.items);
  EXPECT_TRUE(std::none_of(view.requests.begin(), view.requests.end(), [](const GameRequest& r) {
    return r.fingerprint == "save-2" && complete_tick(r);
  }));
  EXPECT_TRUE(view.faults.empty()) << ::testing::PrintToString(view.faults);
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(text_of(status->find("save_identity")), R"("save-2")");
  // Only the first connection was made: a halted session does not reconnect. (Should a first attempt
  // ever fail for another reason, the client's own account says which.)
  EXPECT_EQ(room.connections(), 1u) << result.error_output << ::testing::PrintToString(activity_texts(*status));
}

TEST(EndToEnd, ASaveWithAnotherFingerprintIsRefusedAtTheNextPairing) {
  Scratch scratch;
  Room room(room_options());
  MosslingGame game;
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint), scratch);
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return paired_then_ready(v, 1, 2); }));

  // The server goes away; once the client has told the game that the session is not live, the
  // player loads another save.
  const std::size_t offline = game.view().count("offline");
  room.stop();
  ASSERT_TRUE(game.wait_until([&](const MosslingGameView& v) { return v.count("offline") > offline; }));
  game.load_save("save-2");
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return v.fingerprint == "save-2"; }));
  // The new connection pairs with the other save; the step fails, the session is disconnected and
  // the game hears "offline" once more.
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.wait_for_connected(1, std::chrono::seconds(20)));
  ASSERT_TRUE(room.wait_for_closed(1, std::chrono::seconds(20)));
  ASSERT_TRUE(game.wait_until(
      [](const MosslingGameView& v) { return v.count("pair") == 2 && v.requests.back().cmd == "offline"; }));

  const auto& result = run.finish();
  expect_halted_with(result, scratch, "reconnect session differs from active delivery journal");
  // Halted: no tick after the failed pairing.
  const auto view = game.view();
  const auto last_pair = std::find_if(view.requests.rbegin(), view.requests.rend(),
                                      [](const GameRequest& r) { return r.cmd == "pair"; });
  EXPECT_TRUE(
      std::none_of(view.requests.rbegin(), last_pair, [](const GameRequest& r) { return r.cmd == "tick"; }));
  EXPECT_TRUE(view.items.empty());
}

TEST(EndToEnd, AWholeHistoryNamingAnUnknownSenderKeepsTheHistoryHeld) {
  Scratch scratch;
  Room room(room_options());
  MosslingGame game;
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint), scratch);
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return paired_then_ready(v, 1, 2); }));

  // A whole history whose second item names a slot the room does not have: it is reported, and the
  // game goes on with the history held before it, to which the next item is added.
  const std::size_t syncs = messages_of(room, "Sync").size();
  ASSERT_TRUE(room.send_text(0, R"([{"cmd":"ReceivedItems","index":0,"items":[)"
                                R"({"item":10,"location":100,"player":2,"flags":1},)"
                                R"({"item":12,"location":101,"player":9,"flags":0}]}])"));
  room.push_items("Moss", {{12, 102, 2, 0}});
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return has_ready_tick_with(v, 3); }));

  const auto& result = run.finish();
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  const auto view = game.view();
  EXPECT_TRUE(view.faults.empty()) << ::testing::PrintToString(view.faults);
  EXPECT_EQ(view.items, (std::vector<std::int64_t>{10, 11, 12}));
  // The next item came at the end of the held history: no Sync was needed for it.
  EXPECT_EQ(messages_of(room, "Sync").size(), syncs);
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(text_of(status->find("delivery")), R"("Ready")");
  EXPECT_THAT(activity_texts(*status),
              ::testing::Contains(
                  "Archipelago server violated the expected protocol: missing player on slot 9, team 0"));
}

TEST(EndToEnd, AManifestMismatchHaltsBeforeThePairing) {
  Scratch scratch;
  auto options = room_options();
  options.slots[0].slot_data = json::Value(json::Object{
      {"manifest",
       json::Value(json::Object{{"slot", json::Value("Moss")}, {"seed_version", json::Value(3.0)}})},
      {"manifest_fingerprint", json::Value(launch_fingerprint)}});
  Room room(options);
  MosslingGame game;
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint), scratch);
  ASSERT_TRUE(room.wait_for_connected(0, std::chrono::seconds(20)));
  ASSERT_TRUE(room.wait_for_closed(0, std::chrono::seconds(20)));

  const auto& result = run.finish();
  const std::string text = "AP slot manifest does not match this Mossling seed";
  EXPECT_EQ(result.error_output, "Error: " + quote_error_text(text) + "\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(game.view().count("pair"), 0u);
  EXPECT_EQ(game.view().count("tick"), 0u);
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(field(*status, "delivery_detail").as_string(), text);
  // Only the first connection was made: a halted session does not reconnect. (Should a first attempt
  // ever fail for another reason, the client's own account says which.)
  EXPECT_EQ(room.connections(), 1u) << result.error_output << ::testing::PrintToString(activity_texts(*status));
}

TEST(EndToEnd, AWrongPasswordIsNamedInTheSnapshotAndLoggedOnceAcrossItsAttempts) {
  Scratch scratch;
  auto options = room_options();
  options.slots[0].password = "pw";
  Room room(options);
  MosslingGame game;
  ClientRun run(game, game.launch_line(room.url(), "Moss", manifest(), launch_fingerprint, "not it"),
                scratch);
  // Three attempts, each refused.
  ASSERT_TRUE(room.wait_for_connection(2, std::chrono::seconds(20)));

  const auto& result = run.finish();
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  const std::string text = "Archipelago refused connection: invalid or missing password";
  EXPECT_EQ(text_of(status->find("ap")), R"("Connecting")");
  EXPECT_EQ(field(*status, "delivery_detail").as_string(), text);
  std::vector<std::string> errors;
  for (const json::Value& entry : field(*status, "activity").as_array())
    if (field(entry, "kind").as_string() == "Error") errors.push_back(field(entry, "text").as_string());
  EXPECT_THAT(errors, ::testing::ElementsAre(::testing::AllOf(::testing::StartsWith(text + " ("),
                                                              ::testing::EndsWith(" attempts)"))));
}

TEST(EndToEnd, AConnectionUpdateFromTheGameMovesTheSession) {
  Scratch scratch;
  auto options = room_options();
  options.slots[0].password = "pw";
  Room room(options);
  MosslingGame game;
  // The launch line names a server that is not there; the game's first reply names the room.
  game.push_connection_update(
      json::Value(json::Object{{"server", json::Value(room.url())}, {"password", json::Value("pw")}}));
  ClientRun run(game, game.launch_line("ws://127.0.0.1:1", "Moss", manifest(), launch_fingerprint), scratch);
  ASSERT_TRUE(room.wait_for_connected(0, std::chrono::seconds(20)));
  ASSERT_TRUE(game.wait_until([](const MosslingGameView& v) { return paired_then_ready(v, 1, 2); }));
  auto connects = messages_of(room, "Connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(text_of(connects[0].find("password")), R"("pw")");
  EXPECT_EQ(text_of(connects[0].find("name")), R"("Moss")");

  const auto& result = run.finish();
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  auto status = scratch.snapshot();
  ASSERT_TRUE(status);
  EXPECT_EQ(field(*status, "server").as_string(), room.url());
  EXPECT_EQ(text_of(status->find("ap")), R"("Authenticated")");
}

}  // namespace
}  // namespace dovemark::mossling
