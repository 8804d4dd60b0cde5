/*
 * Plays a Mossling game in memory, answering request lines with snapshots and applying the item
 * history that ticks bring. A game and the scripts made from it share one State, guarded by its
 * mutex, so a run on one thread and a test on another see the same game. What a test changes
 * through check, die or load_save reaches the client with a later answer. Unknown requests and
 * broken histories are gathered as faults in the view and do not stop the run.
 */
#include "dovemark/testing/mossling_game.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"

namespace dovemark::testing {

namespace json = archipelago::json;

std::size_t MosslingGameView::count(std::string_view cmd) const {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&](const GameRequest& r) { return r.cmd == cmd; }));
}

// load_next_save, snapshot and tick take no lock: the caller must already hold `mutex`, which
// cannot be locked twice by one thread.
struct MosslingGame::State {
  MosslingGameOptions options;
  mutable std::mutex mutex;
  // Notified by answer alone, so check, die and the other setters do not wake a waiting
  // wait_until.
  mutable std::condition_variable changed;
  MosslingGameView view;
  std::optional<json::Value> connection_update;
  std::size_t refusals = 0;
  std::string refusal_text;
  std::function<void(const GameRequest&, const MosslingGameView&)> observer;
  // The save to load after the request in hand, and the histories of the saves not loaded.
  bool save_to_load = false;
  std::string next_save;
  std::map<std::string, std::vector<std::int64_t>> other_saves;

  // Swaps item histories. Going from save A with items 1 and 2 to a new save B stores A's list and
  // starts B empty; going back to A restores 1 and 2. Checked locations, deaths and the goal carry
  // over. The flag is cleared even if the save is already loaded.
  void load_next_save() {
    if (!std::exchange(save_to_load, false) || next_save == view.fingerprint) return;
    auto loaded = other_saves.extract(next_save);
    other_saves[view.fingerprint] = std::move(view.items);
    view.items = loaded ? std::move(loaded.mapped()) : std::vector<std::int64_t>{};
    view.fingerprint = next_save;
    // Nothing has handed this save its history yet.
    view.ready = false;
  }

  json::Value snapshot() const {
    SnapshotFields fields;
    fields.fingerprint = view.fingerprint;
    fields.handshaken = options.handshaken;
    fields.ready = view.ready;
    fields.checked.assign(view.checked.begin(), view.checked.end());
    fields.received = static_cast<std::uint32_t>(view.items.size());
    fields.goal = view.goal;
    fields.deaths = view.deaths;
    fields.death_link_unit = options.death_link_unit;
    fields.total = options.total;
    return snapshot_value(fields);
  }

  // An unreadable tick still counts in `ticks` but changes nothing else except the faults. Death
  // links are added even when the history is not ready.
  void tick(const json::Value& request) {
    ++view.ticks;
    const json::Value* ready = request.find("history_ready");
    const json::Value* items = request.find("items");
    const json::Value* death_links = request.find("death_links");
    if (!ready || !ready->is_bool() || !items || !items->is_array() || !death_links ||
        death_links->kind() != json::Kind::Unsigned) {
      view.faults.push_back("unreadable tick: " + json::to_string(request));
      return;
    }
    view.death_links_received += death_links->as_unsigned();
    view.ready = ready->as_bool();
    // An unfinished history is not compared or applied, so a short list is no fault here.
    if (!view.ready) return;
    ++view.ready_ticks;
    const json::Array& history = items->as_array();
    if (history.size() < view.items.size()) {
      view.faults.push_back(fmt::format("a complete history of {} items after {} were applied",
                                        history.size(), view.items.size()));
      return;
    }
    // Checks the part already applied and appends the rest. With 5, 6 applied and a history of 5,
    // 7, 8, index 1 is a fault and 6 stays, then 8 is appended, giving 5, 6, 8. A value that is no
    // integer stops the loop but keeps the ids appended before it.
    for (std::size_t i = 0; i < history.size(); ++i) {
      if (!history[i].is_integer()) {
        view.faults.push_back(fmt::format("history index {} is not an item id", i));
        return;
      }
      const std::int64_t id = history[i].kind() == json::Kind::Unsigned
                                  ? static_cast<std::int64_t>(history[i].as_unsigned())
                                  : history[i].as_signed();
      if (i < view.items.size()) {
        if (view.items[i] != id)
          view.faults.push_back(fmt::format("history index {} changed from {} to {}", i, view.items[i], id));
      } else {
        view.items.push_back(id);
      }
    }
  }
};

MosslingGame::MosslingGame(MosslingGameOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->view.fingerprint = state_->options.fingerprint;
  state_->view.checked = state_->options.checked;
  state_->view.deaths = state_->options.deaths;
}

// Handles one request under the lock. The request acts on the save loaded when it arrived, then a
// waiting save switch takes place, and the snapshot describes the save loaded after that. A
// refusal skips the request's own effect but not the switch.
GameReply MosslingGame::answer(std::string_view line) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // Keeps the fingerprint from before any switch. A line that does not parse leaves `cmd` empty
  // and ends as an unknown request, unless a refusal is due first.
  GameRequest request{std::string(line), {}, {}, s.view.fingerprint};
  if (auto parsed = json::parse(line)) {
    request.value = std::move(*parsed);
    if (const json::Value* cmd = request.value.find("cmd"); cmd && cmd->is_string())
      request.cmd = cmd->as_string();
  }
  std::optional<GameReply> reply;
  if (s.refusals > 0) {
    --s.refusals;
    reply = GameReply::refuse(s.refusal_text);
  } else if (request.cmd == "offline" || request.cmd == "pair") {
    s.view.ready = false;
  } else if (request.cmd == "tick") {
    s.tick(request.value);
  } else if (request.cmd != "open_session_folder") {
    s.view.faults.push_back("unknown request: " + request.line);
    reply = GameReply::refuse("unknown request");
  }
  s.load_next_save();
  // The update is taken out only when a snapshot reply is built, so after a refusal it waits for
  // the next accepted request.
  if (!reply) reply = GameReply::snapshot(s.snapshot(), std::exchange(s.connection_update, std::nullopt));
  // Runs with the mutex held, so an observer must not call this game's locking methods, or it
  // would deadlock. The view does not list this request yet.
  if (s.observer) s.observer(request, s.view);
  if (s.options.keep_requests) s.view.requests.push_back(std::move(request));
  lock.unlock();
  s.changed.notify_all();
  return *reply;
}

// The copy held by the script keeps the shared State alive, even if the original game is destroyed
// first.
GameScript MosslingGame::script() {
  return [game = *this](std::size_t, std::string_view request) mutable { return game.answer(request); };
}

json::Value MosslingGame::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->snapshot();
}

// Takes no lock of its own, because snapshot() below locks the mutex.
std::string MosslingGame::launch_line(std::string_view server, std::string_view slot,
                                      const json::Value& manifest, std::string_view manifest_fingerprint,
                                      std::optional<std::string> password) const {
  json::Value initial(json::Object{
      {"server", json::Value(server)},
      {"slot", json::Value(slot)},
      {"password", password ? json::Value(*password) : json::Value()},
      {"manifest", manifest},
      {"fingerprint", json::Value(manifest_fingerprint)},
      {"snapshot", snapshot()},
  });
  return json::to_string(initial) + "\n";
}

void MosslingGame::check(std::vector<std::int64_t> locations) {
  std::lock_guard lock(state_->mutex);
  state_->view.checked.insert(locations.begin(), locations.end());
}

void MosslingGame::die(std::uint64_t times) {
  std::lock_guard lock(state_->mutex);
  state_->view.deaths += times;
}

// Nothing in this class clears the goal again, not even a change of save.
void MosslingGame::reach_goal() {
  std::lock_guard lock(state_->mutex);
  state_->view.goal = true;
}

// Takes effect while the next request is answered; a second call before then replaces the first.
void MosslingGame::load_save(std::string fingerprint) {
  std::lock_guard lock(state_->mutex);
  state_->next_save = std::move(fingerprint);
  state_->save_to_load = true;
}

// Holds one update: a newer one overwrites an update not yet sent.
void MosslingGame::push_connection_update(json::Value update) {
  std::lock_guard lock(state_->mutex);
  state_->connection_update = std::move(update);
}

// Sets the count instead of adding to it, so a count of 0 cancels refusals still due.
void MosslingGame::refuse_next(std::size_t count, std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->refusals = count;
  state_->refusal_text = std::move(error);
}

// Returns a copy, which the caller can read without the lock while the game goes on.
MosslingGameView MosslingGame::view() const {
  std::lock_guard lock(state_->mutex);
  return state_->view;
}

// Tests `done` at once and again on waking, and returns its last result at the timeout. The test
// runs under the lock, so it must use the view it is given and not call the game's locking
// methods.
bool MosslingGame::wait_until(const std::function<bool(const MosslingGameView&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->view); });
}

// Replaces any earlier observer; an empty function turns observing off.
void MosslingGame::on_request(std::function<void(const GameRequest&, const MosslingGameView&)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

}  // namespace dovemark::testing
