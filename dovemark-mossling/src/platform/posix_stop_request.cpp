// SIGINT and SIGTERM as stop requests.
#include <atomic>
#include <csignal>

#include <signal.h>

#include "dovemark/mossling/stop_request.hpp"

namespace dovemark::mossling {
namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set inside a signal handler");

extern "C" void on_stop_signal(int) {
  requested.store(true, std::memory_order_relaxed);
}

}  // namespace

void install_stop_request_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // The handler is used once: a second signal finds the default action and ends the process, so a
  // run whose worker does not stop can still be interrupted. Reads and writes that the signal
  // interrupts are restarted.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() noexcept {
  return requested.load(std::memory_order_relaxed);
}

}  // namespace dovemark::mossling
