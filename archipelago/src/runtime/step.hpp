#pragma once
// One worker step's turn of an io_context.
//
// The worker advances its io_context once per step. A socket that reads a large message stops
// starting reads once it has taken its share of one step and asks to go on at the next: then no
// poll runs for longer than that share, however fast the bytes arrive, and the worker serves the
// game and publishes its status every step while the message comes in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <boost/asio/io_context.hpp>

namespace archipelago::runtime {

// Runs the handlers that are ready now, after resuming the work put off at the last step.
void poll_step(boost::asio::io_context& io);

// `resume` runs at the start of the next poll_step of `io` (on the polling thread), once. It must
// hold its object weakly: it may run after the object has gone, or never, when the context goes first.
void at_next_step(boost::asio::io_context& io, std::function<void()> resume);

// How many steps poll_step has begun for `io`; a socket counts its share per step by it.
std::uint64_t step_number(boost::asio::io_context& io);

// How long the poll_step running on `io` has run so far; none while no poll_step runs (a context
// polled by other means has no steps to measure).
std::optional<std::chrono::steady_clock::duration> step_elapsed(boost::asio::io_context& io);

}  // namespace archipelago::runtime
