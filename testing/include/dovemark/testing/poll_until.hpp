#pragma once
// Runs an io_context's ready handlers on the test's thread, as the worker does, until `done` holds.
// Gives up after `timeout` (thirty seconds unless said) and says so by returning false. The wait ends
// as soon as `done` holds, so the limit only bounds a test that fails: it is long enough for a
// sanitiser build on a loaded machine, where moving a 17 MiB message takes ten seconds.

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace dovemark::testing {

template <class Done>
bool poll_until(boost::asio::io_context& io, Done&& done,
                std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.poll();
    // The worker sleeps between polls too; a busy loop would starve the server's thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dovemark::testing
