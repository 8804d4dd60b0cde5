#pragma once
// A request from outside to stop the program (an interrupt or termination signal; Ctrl+C, Ctrl+Break
// or a closed console on Windows), turned into a flag that the headless run looks at, so that the run
// ends the way its deadline ends it and its final status is written. A second request ends the
// process at once, the platform's usual way.

namespace dovemark::mossling {

// Installs the handlers; until then a request ends the process at once.
void install_stop_request_handler();

// Whether a request has arrived since the handlers were installed. Safe from any thread.
bool stop_requested() noexcept;

}  // namespace dovemark::mossling
