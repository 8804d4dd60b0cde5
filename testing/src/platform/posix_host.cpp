/*
 * Answers questions about the host with fixed POSIX values; only the named pipe needs a system
 * call, which fails if the path exists.
 */
#include "dovemark/testing/host.hpp"

#include <sys/stat.h>

namespace dovemark::testing {

bool running_under_wine() {
  return false;
}

bool posix_shell_available() {
  return true;
}

bool current_directory_can_vanish() {
  return true;
}

bool make_named_pipe(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool window_system_needs_display() {
  return true;
}

}  // namespace dovemark::testing
