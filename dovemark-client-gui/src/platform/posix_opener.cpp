#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/opener.hpp"

extern char** environ;

namespace dovemark::gui::platform {

std::expected<void, std::string> open_with_system(std::string_view target) {
  const std::string argument(target);
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions); error != 0)
    return std::unexpected(
        fmt::format("Could not open {}: {}", argument, std::system_category().message(error)));
  // Standard input and output carry the game's bridge: the opener must never read or write them.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return std::unexpected(
        fmt::format("Could not open {}: {}", argument, std::system_category().message(error)));
  // The opener hands over to the browser and ends; reap it off the window's thread.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace dovemark::gui::platform
