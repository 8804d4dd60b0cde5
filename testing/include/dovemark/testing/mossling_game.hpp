#pragma once
// A model of the Mossling game at the other end of the native bridge, for end-to-end tests and the
// demo: it answers every request line the way the game does and keeps the game's own view of the
// session (the items it has applied, the DeathLinks it has taken), while the test plays it (checks a
// location, dies, reaches the goal, pushes a connection update).
//
// The game applies the item history only from ticks whose history is complete: it takes the entries
// beyond those it already holds, and notes a fault when a tick's history disagrees with what it has
// applied (an item lost, changed or handed over twice). It is ready exactly when the last exchange
// was such a tick. Each save holds the history applied to it: loading another save shows the items
// applied to that one. All calls are safe from any thread; waits block with a timeout.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archipelago/json/value.hpp"
#include "dovemark/testing/game_standin.hpp"

namespace dovemark::testing {

struct MosslingGameOptions {
  std::string fingerprint = "save-1";
  bool handshaken = true;
  std::set<std::int64_t> checked;
  std::uint64_t deaths = 0;
  std::uint64_t death_link_unit = 0;
  std::uint32_t total = 10;
  // Whether the view keeps every request (false for long runs: only the counters grow).
  bool keep_requests = true;
};

// One request as the game received it.
struct GameRequest {
  std::string line;
  std::string cmd;
  archipelago::json::Value value;
  // The save that was loaded when the game handled it.
  std::string fingerprint;
};

struct MosslingGameView {
  // Every request, unless the options say not to keep them.
  std::vector<GameRequest> requests;
  // Item ids applied to the loaded save, in order; position i holds history index i.
  std::vector<std::int64_t> items;
  std::uint64_t death_links_received = 0;
  std::size_t ticks = 0;
  std::size_t ready_ticks = 0;  // ticks whose history was complete
  std::set<std::int64_t> checked;
  std::uint64_t deaths = 0;
  bool goal = false;
  bool ready = false;
  std::string fingerprint;
  // Disagreements between a complete history and what the game applied, and unreadable requests.
  std::vector<std::string> faults;

  std::size_t count(std::string_view cmd) const;
};

class MosslingGame {
 public:
  explicit MosslingGame(MosslingGameOptions options = {});

  // The reply to one request line (given without its line feed).
  GameReply answer(std::string_view request);
  // A script for run_game that answers every request with answer().
  GameScript script();
  // The snapshot the game reports now.
  archipelago::json::Value snapshot() const;
  // The launch line for this game, with the manifest the room's slot data must repeat.
  std::string launch_line(std::string_view server, std::string_view slot,
                          const archipelago::json::Value& manifest, std::string_view manifest_fingerprint,
                          std::optional<std::string> password = std::nullopt) const;

  // The player's acts; each shows in the next reply.
  void check(std::vector<std::int64_t> locations);
  void die(std::uint64_t times = 1);
  void reach_goal();
  // The player loads another save (or the one before again). The game loads it once it has handled
  // the request in hand, so the reply to that request already names it; the request itself was
  // still handled for the save loaded before.
  void load_save(std::string fingerprint);
  // Sent with the next successful reply, once.
  void push_connection_update(archipelago::json::Value update);
  // The next `count` requests are refused with this text.
  void refuse_next(std::size_t count, std::string error);

  MosslingGameView view() const;
  // Waits until `done` holds for the view; false when the time ran out first.
  bool wait_until(const std::function<bool(const MosslingGameView&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Called (on the answering thread) after every answer, with the request and the new view.
  void on_request(std::function<void(const GameRequest&, const MosslingGameView&)> observer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dovemark::testing
