#pragma once
// A child program with its three standard streams piped to the stand-in.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovemark::testing::platform {

using Deadline = std::chrono::steady_clock::time_point;

struct OutputChunk {
  bool from_error = false;  // standard error, else standard output
  std::string bytes;        // empty: that stream has ended
};

struct ChildExit {
  std::optional<int> exit_status;  // absent when the child was killed
  bool killed_at_deadline = false;
};

// Whether signal() can reach a child on this system.
bool signals_reach_children();

class ChildProcess {
 public:
  static std::expected<ChildProcess, std::string> start(const std::string& program,
                                                        const std::vector<std::string>& args);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // False when the child has closed its end; the input is then closed too.
  bool write_input(std::string_view bytes);
  void close_input();
  bool input_open() const;

  // Whether standard output or standard error may still deliver bytes.
  bool output_open() const;
  // The next bytes from either stream, or nothing when `until` passes first. An error ends the run.
  std::expected<std::optional<OutputChunk>, std::string> next_output(Deadline until);

  // Asks the child to stop: POSIX sends the signal; Windows sends Ctrl+Break to the child's console
  // process group, for SIGINT and SIGTERM alike. False when the child has ended or the request failed.
  bool signal(int signal);
  // The child's process id while it runs, else -1.
  int pid() const;
  void kill();
  // Waits for the child to end; one still running at `deadline` is killed.
  std::expected<ChildExit, std::string> wait(Deadline deadline);

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dovemark::testing::platform
