#include "dovemark/testing/host.hpp"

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

bool window_system_needs_display() {
  return true;
}

}  // namespace dovemark::testing
