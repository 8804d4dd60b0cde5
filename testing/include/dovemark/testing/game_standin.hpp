#pragma once
// The game side of the native bridge for tests: starts the client program as a child process with
// its standard streams piped, writes the launch bytes, answers every request line from a script, and
// collects what the child wrote and how it ended. A child that outlives the time-out is killed and the
// run reports it, so a hung client fails a test instead of hanging it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archipelago/json/value.hpp"

namespace dovemark::testing {

namespace platform {
class ChildProcess;
}

// One scripted answer to a request line.
struct GameReply {
  struct Line {
    std::string bytes;  // written as given (a line feed is added when missing)
  };
  struct Raw {
    std::string bytes;  // written exactly as given
  };
  struct Silent {};      // no answer (the reply was already written, e.g. with the launch bytes)
  struct CloseInput {};  // close the client's standard input
  std::variant<Line, Raw, Silent, CloseInput> action;

  // {"ok":true,"snapshot":...} with an optional "connection_update".
  static GameReply snapshot(const archipelago::json::Value& snapshot,
                            std::optional<archipelago::json::Value> connection_update = std::nullopt);
  // {"ok":false} with "error" when given.
  static GameReply refuse(std::optional<std::string> error);
  static GameReply raw(std::string bytes) { return GameReply{Raw{std::move(bytes)}}; }
  static GameReply silent() { return GameReply{Silent{}}; }
  static GameReply close_input() { return GameReply{CloseInput{}}; }
};

// A snapshot value with the nine fields; the defaults describe a handshaken game, not yet ready.
struct SnapshotFields {
  std::string fingerprint = "save-1";
  bool handshaken = true;
  bool ready = false;
  std::vector<std::int64_t> checked;
  std::uint32_t received = 0;
  bool goal = false;
  std::uint64_t deaths = 0;
  std::uint64_t death_link_unit = 0;
  std::uint32_t total = 10;
};
archipelago::json::Value snapshot_value(const SnapshotFields& fields = {});

// A launch line (with its line feed) for the given manifest slot and snapshot.
std::string launch_line(const archipelago::json::Value& snapshot = snapshot_value(),
                        std::string slot = "Moss");

// Answers the request with the given number (0 for the first) whose line is given without its line feed.
using GameScript = std::function<GameReply(std::size_t index, std::string_view request)>;

// The replies in order, then `after` for every further request.
GameScript reply_sequence(std::vector<GameReply> replies, GameReply after);

// Lets another thread signal the child of a run while it runs (to end a headless run the way a
// launcher would).
class GameControl {
 public:
  // False when the child is not running (not yet started, or already ended).
  bool signal(int signal);
  // The child's process id while it runs, else -1.
  int pid();

 private:
  friend struct GameControlAccess;
  std::mutex mutex_;
  platform::ChildProcess* child_ = nullptr;
};

struct GameRunOptions {
  std::string program;
  std::vector<std::string> args;
  std::string launch;  // bytes written to standard input first
  GameScript script;   // none: the child's requests go unanswered
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Closes the client's standard input this long after the start, answered or not.
  std::optional<std::chrono::milliseconds> close_input_after;
  // Sends the signal to the client when request number `at_request` (from 0) arrives, before it is
  // answered. On Windows SIGINT and SIGTERM both become Ctrl+Break for the client's console.
  struct SignalAt {
    std::size_t at_request = 0;
    int signal = 0;
  };
  std::optional<SignalAt> send_signal;
  std::shared_ptr<GameControl> control;
};

struct GameRun {
  std::vector<std::string> requests;  // every request line, without its line feed
  std::string unterminated_output;    // standard output bytes after the last line feed
  std::string error_output;           // everything on standard error
  std::optional<int> exit_status;     // absent when the child ended by a signal
  bool timed_out = false;
  std::string failure;  // set when the stand-in itself could not run the child
};

GameRun run_game(GameRunOptions options);

// Whether a signal (on Windows a console control event) can reach the child of a run here. Wine
// delivers no console control event to another process (GenerateConsoleCtrlEvent fails there).
bool can_signal_children();

}  // namespace dovemark::testing
