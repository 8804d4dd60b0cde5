// dovemark-demo CLIENT [--seconds N] [--folder DIR]: the client's main job on one machine. Starts a
// test Archipelago room on loopback, then plays the Mossling game at the other end of the native
// bridge of CLIENT (the dovemark-mossling program), which it launches headless for N seconds (8 by
// default): items arrive and are handed to the game, the game's checks and goal reach the room, a
// DeathLink goes each way. It prints what happened in plain lines and ends with the path of the
// snapshot file that the client wrote.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/moss_fern_room.hpp"
#include "dovemark/testing/mossling_game.hpp"
#include "dovemark/testing/room.hpp"

namespace {

namespace json = archipelago::json;
namespace testing = dovemark::testing;
using archipelago::protocol::NetworkItem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view usage = "usage: dovemark-demo CLIENT [--seconds N] [--folder DIR]\n";

// Main's thread and the thread that answers the client both print, since the observer set in
// watch_game runs on the latter. The lock keeps their lines from mixing, and the flush shows each
// one as it happens.
std::mutex print_mutex;
void say(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::cout << line << std::endl;
}

const std::map<std::int64_t, std::string> item_names = {
    {10, "Moss Seed"}, {11, "Lantern"}, {12, "Rope"}, {13, "Boots"}};
const std::map<std::int64_t, std::string> location_names = {
    {1, "Mossy Pool"}, {2, "Hollow Log"}, {3, "Old Bridge"}, {4, "Fern Glade"}};

// An id outside the table still prints: 99 becomes "item 99".
std::string item_name(std::int64_t id) {
  auto it = item_names.find(id);
  return it == item_names.end() ? "item " + std::to_string(id) : it->second;
}

// Both the room's slot data and the launch line take their manifest from here, because the launch
// line's manifest has to be the one the slot data repeats.
json::Value manifest() {
  return json::Value(
      json::Object{{"slot", json::Value("Moss")}, {"seed_version", json::Value::from_unsigned(1)}});
}

testing::RoomOptions room_options() {
  testing::MossFernRoom room;
  // Each entry below reads item, location, finder's slot, flags: {10, 100, 2, 1} is item 10, found
  // at location 100 by slot 2 (Fern), with flags 1. Locations 100 and 101 must therefore be among
  // Fern's below.
  room.seed_name = "demo-seed";
  // Two items that Fern's world already found for Moss.
  room.moss_items = {{10, 100, 2, 1}, {11, 101, 2, 0}};
  // The tables map id to name for printing, while the data package wants name to id, so each pair
  // is turned round.
  for (const auto& [id, name] : item_names) room.mossling_items.push_back({name, id});
  for (const auto& [id, name] : location_names) room.mossling_locations.push_back({name, id});
  room.manifest = manifest();
  // Must stay equal to the fingerprint that main passes to launch_line.
  room.manifest_fingerprint = "demo-manifest";
  room.fern_locations = {100, 101, 102, 103};
  return testing::moss_fern_room_options(room);
}

// Null stands for a value that is not an object as well as for a missing key; text() accepts it
// and prints "-".
const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

// Strings come out bare, without JSON quotes; other values are written as JSON.
std::string text(const json::Value* v) {
  if (!v) return "-";
  if (v->is_string()) return v->as_string();
  return json::to_string(*v);
}

// Prints what the game sees, as it sees it.
void watch_game(testing::MosslingGame& game) {
  // The game keeps the observer after this function returns, so the counters live on the heap and
  // are shared by copies of the lambda.
  auto applied = std::make_shared<std::size_t>(0);
  auto links = std::make_shared<std::uint64_t>(0);
  auto paired = std::make_shared<bool>(false);
  game.on_request(
      [applied, links, paired](const testing::GameRequest& request, const testing::MosslingGameView& view) {
        // Only the first pairing is announced; later "pair" requests pass silently.
        if (request.cmd == "pair" && !*paired) {
          *paired = true;
          say("game:   paired with the room's session (seed " + text(member(request.value, "seed")) +
              ", slot " + text(member(request.value, "slot")) + ") on save " + view.fingerprint);
        }
        // Catches up with the view: with two items already printed and three in the view, only #2
        // is printed. A request that brings nothing new prints nothing.
        for (; *applied < view.items.size(); ++*applied)
          say("game:   received #" + std::to_string(*applied) + " " + item_name(view.items[*applied]));
        if (view.death_links_received > *links) {
          say("game:   a DeathLink from another world arrived; Moss falls over");
          *links = view.death_links_received;
        }
      });
}

}  // namespace

// Three parties run at once: the room on its own thread, the client with the game's answers on the
// `run` thread, and the player's acts here. Each act is followed by a wait for its effect at the
// far end, so a step passes only once the client has carried it across. The exit status is 2 for
// bad arguments, otherwise 0 or 1 from the check at the end.
int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help") {
    std::cerr << usage;
    return argc < 2 ? 2 : 0;
  }
  const std::string client = argv[1];
  unsigned seconds = 8;
  std::optional<std::filesystem::path> folder;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last, without its value, falls through to the usage error.
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  // Text that strtoul cannot read gives 0, so this range refuses it too.
  if (seconds < 3 || seconds > 600) {
    std::cerr << "dovemark-demo: --seconds takes 3 to 600\n";
    return 2;
  }
  // The process id keeps the default folders of demos running side by side apart.
  if (!folder)
    folder = std::filesystem::temp_directory_path() / ("dovemark-demo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(*folder);
  const std::string snapshot = (*folder / "snapshot.json").string();
  // The client keeps its data-package cache under LOCALAPPDATA.
  const testing::ScopedEnvironment local("LOCALAPPDATA", folder->string());

  // The room listens once constructed, so its URL already holds the real port when the launch line
  // is built below.
  testing::Room room(room_options());
  say("room:   listening at " + room.url() + " (slots Moss and Fern, seed demo-seed)");

  testing::MosslingGameOptions game_options;
  game_options.fingerprint = "moss-save-1";
  // With a unit of 1, the single die() below is enough to make a DeathLink.
  game_options.death_link_unit = 1;
  game_options.total = 4;
  testing::MosslingGame game(game_options);
  watch_game(game);
  testing::GameRunOptions run_options;
  run_options.program = client;
  run_options.args = {"--headless-seconds", std::to_string(seconds), "--snapshot-file", snapshot};
  run_options.launch = game.launch_line(room.url(), "Moss", manifest(), "demo-manifest");
  run_options.script = game.script();
  // The client should end by itself after `seconds`; the 30 more leave time for starting and
  // closing. A run of 8 is stopped at 38.
  run_options.timeout = std::chrono::seconds(seconds + 30);
  say("game:   launching " + client + " headless for " + std::to_string(seconds) + " s");
  testing::GameRun result;
  // The thread writes `result`, so nothing here may read it before the join.
  std::thread run([&] { result = testing::run_game(run_options); });

  // All steps share one deadline: if the first takes 3 of 8 seconds, 5 are left for the rest. Once
  // it has passed, left() still gives 1 ms, so a wait never gets a zero or negative timeout.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  // Hands the outcome back so that a failed step can keep the later ones from running.
  auto step = [&](bool happened, const std::string& line) {
    say(happened ? line : "demo:   did not happen in time: " + line);
    return happened;
  };

  bool going = step(room.wait_for_connected(0, left()), "room:   Moss connected and authenticated");
  // Two items are the whole starting history set in room_options.
  going = going && step(game.wait_until([](const auto& v) { return v.ready && v.items.size() >= 2; }, left()),
                        "client: the item history is complete and handed to the game");
  if (going) {
    // Lands at history index 2, so the wait below looks for a third item.
    room.push_items("Moss", {{12, 102, 2, 0}});
    say("room:   Fern found Rope for Moss");
    going = step(game.wait_until([](const auto& v) { return v.items.size() >= 3; }, left()),
                 "client: the new item went to the game");
  }
  if (going) {
    // The checks travel in the game's next reply, so the wait is on the room, where the client
    // must report them.
    game.check({1, 2});
    say("game:   Moss checks Mossy Pool and Hollow Log");
    going = step(room.wait_for_messages("LocationChecks", 1, left()).size() >= 1,
                 "room:   received the checks (LocationChecks)");
  }
  if (going) {
    game.die();
    say("game:   Moss falls into the pond (deaths 1, one death per DeathLink)");
    going = step(room.wait_for_messages("Bounce", 1, left()).size() >= 1,
                 "room:   received a DeathLink from Moss and passed it on");
  }
  if (going) {
    // Fern has no client here, so the room sends the message itself, on Moss's connection 0. The
    // ".0" after the whole seconds makes the time a JSON number with a fraction.
    room.send_text(0, R"([{"cmd":"Bounced","tags":["DeathLink"],"data":{"time":)" +
                          std::to_string(std::time(nullptr)) +
                          R"(.0,"source":"Fern","cause":"Fern fell"}}])");
    say("room:   Fern died and sent a DeathLink");
    going = step(game.wait_until([](const auto& v) { return v.death_links_received >= 1; }, left()),
                 "client: the DeathLink from Fern went to the game (its own echo did not)");
  }
  if (going) {
    game.reach_goal();
    say("game:   Moss reaches the goal");
    step(room.wait_for_messages("StatusUpdate", 1, left()).size() >= 1,
         "room:   received the goal (StatusUpdate 30)");
  }
  say("demo:   the run ends at its deadline");
  // Waits for the client to end, which makes `result` readable and the game's view final; a
  // std::thread destroyed unjoined would end the program.
  run.join();

  const auto view = game.view();
  std::ostringstream summary;
  summary << "game:   holds " << view.items.size() << " items, " << view.checked.size() << " checks, "
          << view.death_links_received << " DeathLink(s) received, goal " << (view.goal ? "reached" : "open");
  say(summary.str());
  for (const auto& fault : view.faults) say("game:   FAULT " + fault);
  std::ostringstream room_summary;
  room_summary << "room:   Moss checked";
  const char* separator = " ";
  // The room marks only Moss's own locations, which come from location_names, so at() finds each
  // id.
  for (auto id : room.checked_locations("Moss")) {
    room_summary << separator << location_names.at(id);
    separator = ", ";
  }
  room_summary << "; status " << (room.status("Moss") ? std::to_string(*room.status("Moss")) : "none");
  say(room_summary.str());

  if (!result.failure.empty()) say("demo:   the client could not be run: " + result.failure);
  if (result.timed_out) say("demo:   the client did not end and was stopped");
  if (!result.error_output.empty())
    say("client: " + result.error_output.substr(0, result.error_output.find('\n')));
  say("client: exit status " +
      (result.exit_status ? std::to_string(*result.exit_status) : std::string("none")));
  // A snapshot that is absent or does not parse only leaves out the status line; the exit status
  // does not depend on it.
  if (std::ifstream in(snapshot, std::ios::binary); in) {
    std::stringstream text_in;
    text_in << in.rdbuf();
    if (auto status = json::parse(text_in.str())) {
      say("client: final status: ap " + text(member(*status, "ap")) + ", delivery " +
          text(member(*status, "delivery")) + " (" + text(member(*status, "delivery_detail")) + "), goal " +
          text(member(*status, "goal")) + ", items received " + text(member(*status, "receive_cursor")));
    }
  }
  say("data-package cache: " + (*folder / "Archipelago" / "Cache" / "datapackage").string());
  say("snapshot file: " + snapshot);
  // An empty exit_status does not equal 0, so a run without one counts as failed.
  const bool ok = going && view.faults.empty() && result.exit_status == 0;
  return ok ? 0 : 1;
}
