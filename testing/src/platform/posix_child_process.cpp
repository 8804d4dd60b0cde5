// The child on POSIX: posix_spawn with the pipes dup'ed onto its standard streams, poll for output.
#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"

extern char** environ;

namespace dovemark::testing::platform {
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

}  // namespace

bool signals_reach_children() {
  return true;
}

struct ChildProcess::State {
  // Held while the pid is used or reaped, so that a signal never reaches another process that got the
  // number after the child was reaped.
  std::mutex mutex;
  bool reaped = false;
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int error = -1;
  bool killed = false;
  ~State() {
    close_fd(input);
    close_fd(output);
    close_fd(error);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                             const std::vector<std::string>& args) {
  // A child that stops reading must not kill the test process through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  Pipe in, out, err;
  if (!open_pipe(in) || !open_pipe(out) || !open_pipe(err)) {
    const int error = errno;
    for (Pipe* p : {&in, &out, &err}) {
      close_fd(p->read);
      close_fd(p->write);
    }
    return std::unexpected("pipe: " + os_text(error));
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
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto state = std::make_unique<State>();
  const int spawned = ::posix_spawn(&state->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  state->input = in.write;
  state->output = out.read;
  state->error = err.read;
  if (spawned != 0) return std::unexpected("posix_spawn: " + os_text(spawned));
  return ChildProcess(std::move(state));
}

bool ChildProcess::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    if (state_->input < 0) return false;
    const ssize_t n = ::write(state_->input, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      close_fd(state_->input);  // the child has closed its end; what it did so far is still recorded
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::close_input() {
  close_fd(state_->input);
}
bool ChildProcess::input_open() const {
  return state_->input >= 0;
}
bool ChildProcess::output_open() const {
  return state_->output >= 0 || state_->error >= 0;
}

std::expected<std::optional<OutputChunk>, std::string> ChildProcess::next_output(Deadline until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  pollfd fds[2] = {{state_->output, POLLIN, 0}, {state_->error, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  if (ready < 0) {
    if (errno == EINTR) return std::nullopt;
    return std::unexpected("poll: " + os_text(errno));
  }
  if (ready == 0) return std::nullopt;
  // Standard error first, so that a failure text is in place before the output that follows it.
  for (const bool from_error : {true, false}) {
    int& fd = from_error ? state_->error : state_->output;
    if (fds[from_error ? 1 : 0].revents == 0) continue;
    std::array<char, 4096> buffer;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) return OutputChunk{from_error, std::string(buffer.data(), static_cast<std::size_t>(n))};
    if (n < 0 && errno == EINTR) return std::nullopt;
    close_fd(fd);
    return OutputChunk{from_error, {}};
  }
  return std::nullopt;
}

bool ChildProcess::signal(int signal) {
  std::lock_guard lock(state_->mutex);
  return !state_->reaped && ::kill(state_->pid, signal) == 0;
}

int ChildProcess::pid() const {
  std::lock_guard lock(state_->mutex);
  return state_->reaped ? -1 : state_->pid;
}

void ChildProcess::kill() {
  std::lock_guard lock(state_->mutex);
  if (!state_->killed && !state_->reaped) ::kill(state_->pid, SIGKILL);
  state_->killed = true;
}

std::expected<ChildExit, std::string> ChildProcess::wait(Deadline deadline) {
  ChildExit exit;
  int status = 0;
  for (;;) {
    pid_t done;
    {
      std::lock_guard lock(state_->mutex);
      done = ::waitpid(state_->pid, &status, WNOHANG);
      if (done == state_->pid) state_->reaped = true;
    }
    if (done == state_->pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected("waitpid: " + os_text(errno));
    if (done == 0 && !state_->killed && std::chrono::steady_clock::now() >= deadline) {
      exit.killed_at_deadline = true;
      kill();
    }
    // waitpid has no time-out; a child that has closed its streams is polled for its end.
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) exit.exit_status = WEXITSTATUS(status);
  return exit;
}

}  // namespace dovemark::testing::platform
