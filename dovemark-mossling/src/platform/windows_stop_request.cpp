// Console control events as stop requests: Ctrl+C and Ctrl+Break, and the console closing, the user
// logging off or the system shutting down.
#include <atomic>

#include <windows.h>

#include "dovemark/mossling/stop_request.hpp"

namespace dovemark::mossling {
namespace {

std::atomic<bool> requested{false};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // A second request finds the default handler, which ends the process at once, so a run whose
      // worker does not stop can still be interrupted.
      if (requested.exchange(true)) return FALSE;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns; holding the handler's thread gives the
      // run the system's grace period to end as its deadline ends it (returning from main ends the
      // process, this thread included).
      requested.store(true);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_stop_request_handler() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() noexcept {
  return requested.load(std::memory_order_relaxed);
}

}  // namespace dovemark::mossling
