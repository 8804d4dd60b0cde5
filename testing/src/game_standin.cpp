/*
 * Plays the game's side of a conversation with a child program over its standard streams. run_game
 * starts the child, writes the launch line, then takes each line the child prints as a request,
 * asks the script for a reply and sends it, until the output ends, the deadline passes or reading
 * fails. Helpers build the snapshots, replies, launch line and fixed scripts for that exchange.
 * GameControl lets another thread reach the child during the run, guarded by its mutex.
 */
#include "dovemark/testing/game_standin.hpp"

#include <algorithm>

#include "archipelago/json/writer.hpp"
#include "platform/child_process.hpp"

namespace dovemark::testing {

namespace json = archipelago::json;

GameReply GameReply::snapshot(const json::Value& snapshot, std::optional<json::Value> connection_update) {
  json::Object reply{{"ok", json::Value(true)}, {"snapshot", snapshot}};
  // Without an update the key is left out altogether instead of being null.
  if (connection_update) reply.push_back({"connection_update", std::move(*connection_update)});
  return GameReply{Line{json::to_string(json::Value(std::move(reply)))}};
}

GameReply GameReply::refuse(std::optional<std::string> error) {
  json::Object reply{{"ok", json::Value(false)}};
  if (error) reply.push_back({"error", json::Value(std::move(*error))});
  return GameReply{Line{json::to_string(json::Value(std::move(reply)))}};
}

json::Value snapshot_value(const SnapshotFields& f) {
  json::Array checked;
  for (auto id : f.checked) checked.push_back(json::Value::from_signed(id));
  return json::Value(json::Object{
      {"fingerprint", json::Value(f.fingerprint)},
      {"handshaken", json::Value(f.handshaken)},
      {"ready", json::Value(f.ready)},
      {"checked", json::Value(std::move(checked))},
      {"received", json::Value::from_unsigned(f.received)},
      {"goal", json::Value(f.goal)},
      {"deaths", json::Value::from_unsigned(f.deaths)},
      {"death_link_unit", json::Value::from_unsigned(f.death_link_unit)},
      {"total", json::Value::from_unsigned(f.total)},
  });
}

std::string launch_line(const json::Value& snapshot, std::string slot) {
  json::Value initial(json::Object{
      {"server", json::Value("127.0.0.1:1")},
      {"slot", json::Value(slot)},
      {"password", json::Value()},
      {"manifest", json::Value(json::Object{{"slot", json::Value(slot)}})},
      {"fingerprint", json::Value("launch-fp")},
      {"snapshot", snapshot},
  });
  // run_game writes the launch text as it stands, so the line feed has to be added here.
  return json::to_string(initial) + "\n";
}

// With two replies, requests 0 and 1 get them in order and request 2 onwards gets `after`. The
// position comes from the caller's index, so the script itself keeps no count.
GameScript reply_sequence(std::vector<GameReply> replies, GameReply after) {
  return [replies = std::move(replies), after = std::move(after)](std::size_t index, std::string_view) {
    return index < replies.size() ? replies[index] : after;
  };
}

// Stores or clears the child under the mutex that pid and signal also hold during their calls.
// Once a null has been set, no other thread can still be using the child, which is a local of
// run_game.
struct GameControlAccess {
  static void set(GameControl* control, platform::ChildProcess* child) {
    if (!control) return;
    std::lock_guard lock(control->mutex_);
    control->child_ = child;
  }
};

// Gives -1 before a child has been stored and after it has been cleared.
int GameControl::pid() {
  std::lock_guard lock(mutex_);
  return child_ ? child_->pid() : -1;
}

bool GameControl::signal(int signal) {
  std::lock_guard lock(mutex_);
  return child_ && child_->signal(signal);
}

bool can_signal_children() {
  return platform::signals_reach_children();
}

GameRun run_game(GameRunOptions options) {
  GameRun run;
  auto started = platform::ChildProcess::start(options.program, options.args);
  if (!started) {
    run.failure = std::move(started.error());
    return run;
  }
  platform::ChildProcess& child = *started;
  GameControlAccess::set(options.control.get(), &child);
  child.write_input(options.launch);

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options.timeout;
  // When to close the client's input; the far future when the script never asks for it.
  auto close_at = std::chrono::steady_clock::time_point::max();
  if (options.close_input_after) close_at = start + *options.close_input_after;
  std::string pending;  // standard output bytes not yet ended by a line feed
  while (child.output_open()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timed_out = true;
      child.kill();
      break;
    }
    if (now >= close_at) {
      child.close_input();
      close_at = std::chrono::steady_clock::time_point::max();
    }
    // Wakes at the earlier of the two times. With input closing after 100 ms and a timeout of 5 s,
    // the first wait ends by 100 ms at the latest; later ones run up to the deadline.
    auto chunk = child.next_output(std::min(close_at, deadline));
    if (!chunk) {
      run.failure = std::move(chunk.error());
      child.kill();
      break;
    }
    if (!*chunk) continue;
    if ((*chunk)->from_error) {
      run.error_output += (*chunk)->bytes;
      continue;
    }
    // Chunks need not match lines: "a\nb" followed by "c\n" gives the requests "a" and "bc".
    pending += (*chunk)->bytes;
    std::size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string request = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      const std::size_t index = run.requests.size();
      run.requests.push_back(request);
      // The index is taken before the request is stored, so the first is 0. The signal goes out
      // before the script is asked for its reply.
      if (options.send_signal && options.send_signal->at_request == index)
        child.signal(options.send_signal->signal);
      // Requests that arrive after the input was closed are still recorded, but the script is not
      // called for them.
      if (!options.script || !child.input_open()) continue;
      GameReply reply = options.script(index, request);
      if (auto* line = std::get_if<GameReply::Line>(&reply.action)) {
        if (!line->bytes.ends_with('\n')) line->bytes.push_back('\n');
        child.write_input(line->bytes);
      } else if (auto* raw = std::get_if<GameReply::Raw>(&reply.action)) {
        child.write_input(raw->bytes);
      } else if (std::holds_alternative<GameReply::CloseInput>(reply.action)) {
        child.close_input();
      }
    }
  }
  run.unterminated_output = std::move(pending);
  // A child that reads to the end of its input can finish only after this, so it comes before the
  // wait.
  child.close_input();

  // A child that closed its output streams but keeps running is still held to the deadline.
  auto exit = child.wait(deadline);
  // Cleared after the wait, so another thread can still signal a child that is slow to end, and
  // before either return below destroys the child.
  GameControlAccess::set(options.control.get(), nullptr);
  if (!exit) {
    // An earlier read failure is kept, since it came first.
    if (run.failure.empty()) run.failure = std::move(exit.error());
    return run;
  }
  if (exit->killed_at_deadline) run.timed_out = true;
  run.exit_status = exit->exit_status;
  return run;
}

}  // namespace dovemark::testing
