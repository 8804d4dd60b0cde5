#include "dovemark/testing/game_standin.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archipelago/json/writer.hpp"

extern char** environ;

namespace dovemark::testing {

namespace json = archipelago::json;

GameReply GameReply::snapshot(const json::Value& snapshot, std::optional<json::Value> connection_update) {
  json::Object reply{{"ok", json::Value(true)}, {"snapshot", snapshot}};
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
  return json::to_string(initial) + "\n";
}

GameScript reply_sequence(std::vector<GameReply> replies, GameReply after) {
  return [replies = std::move(replies), after = std::move(after)](std::size_t index, std::string_view) {
    return index < replies.size() ? replies[index] : after;
  };
}

struct GameControlAccess {
  static void set(GameControl* control, int pid) {
    if (!control) return;
    std::lock_guard lock(control->mutex_);
    control->pid_ = pid;
  }
};

int GameControl::pid() {
  std::lock_guard lock(mutex_);
  return pid_;
}

bool GameControl::signal(int signal) {
  std::lock_guard lock(mutex_);
  return pid_ > 0 && ::kill(pid_, signal) == 0;
}

namespace {

std::string os_text(int error) {
  return std::system_category().message(error);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = fds[0];
  p.write = fds[1];
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // the child has closed its end; what it did so far is still recorded
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

GameRun run_game(GameRunOptions options) {
  GameRun run;
  // A child that stops reading must not kill the test process through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  Pipe in, out, err;
  if (!open_pipe(in) || !open_pipe(out) || !open_pipe(err)) {
    run.failure = "pipe: " + os_text(errno);
    return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  // The child gets its three streams and nothing else: a socket the test process holds (a room's
  // listening socket, say) must not stay open in the child after the test closes it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<std::string> argv_text;
  argv_text.push_back(options.program);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (spawned != 0) {
    run.failure = "posix_spawn: " + os_text(spawned);
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    return run;
  }

  GameControlAccess::set(options.control.get(), pid);
  if (!write_all(in.write, options.launch)) close_fd(in.write);

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options.timeout;
  // When to close the client's input; the far future when the script never asks for it.
  auto close_at = std::chrono::steady_clock::time_point::max();
  if (options.close_input_after) close_at = start + *options.close_input_after;
  std::string pending;  // standard output bytes not yet ended by a line feed
  std::array<char, 4096> buffer;
  while (out.read >= 0 || err.read >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (now >= close_at) {
      close_fd(in.write);
      close_at = std::chrono::steady_clock::time_point::max();
    }
    const auto wake = close_at < deadline ? close_at : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) {
      run.failure = "poll: " + os_text(errno);
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready <= 0) continue;

    if (fds[1].revents != 0) {
      const ssize_t n = ::read(err.read, buffer.data(), buffer.size());
      if (n > 0) {
        run.error_output.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(err.read);
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out.read, buffer.data(), buffer.size());
      if (n <= 0) {
        if (n == 0 || errno != EINTR) close_fd(out.read);
        continue;
      }
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t lf;
      while ((lf = pending.find('\n')) != std::string::npos) {
        std::string request = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        const std::size_t index = run.requests.size();
        run.requests.push_back(request);
        if (options.send_signal && options.send_signal->at_request == index)
          ::kill(pid, options.send_signal->signal);
        if (!options.script || in.write < 0) continue;
        GameReply reply = options.script(index, request);
        if (auto* line = std::get_if<GameReply::Line>(&reply.action)) {
          if (!line->bytes.ends_with('\n')) line->bytes.push_back('\n');
          if (!write_all(in.write, line->bytes)) close_fd(in.write);
        } else if (auto* raw = std::get_if<GameReply::Raw>(&reply.action)) {
          if (!write_all(in.write, raw->bytes)) close_fd(in.write);
        } else if (std::holds_alternative<GameReply::CloseInput>(reply.action)) {
          close_fd(in.write);
        }
      }
    }
  }
  run.unterminated_output = std::move(pending);
  close_fd(in.write);
  close_fd(out.read);
  close_fd(err.read);

  // A child that closed its output streams but keeps running is still held to the deadline. The
  // child is reaped only after the control has given up its pid, so a signal never reaches another
  // process that got the number.
  for (;;) {
    siginfo_t info{};
    const int looked = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == pid) break;
    if (looked < 0 && errno != EINTR) {
      if (run.failure.empty()) run.failure = "waitid: " + os_text(errno);
      return run;
    }
    if (!run.timed_out && std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
    }
    ::usleep(1000);
  }
  GameControlAccess::set(options.control.get(), -1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

}  // namespace dovemark::testing
