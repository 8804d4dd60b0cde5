#include <windows.h>

#include "dovemark/testing/host.hpp"

namespace dovemark::testing {

bool running_under_wine() {
  // Wine's ntdll names itself through this export; Windows has none.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool posix_shell_available() {
  return false;
}

bool current_directory_can_vanish() {
  return false;
}

bool make_named_pipe(const std::filesystem::path&) {
  return false;
}

bool window_system_needs_display() {
  return false;
}

}  // namespace dovemark::testing
