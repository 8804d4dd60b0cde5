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

// How long into a step the step may wait for work that is about to end, before it yields: a short
// job on the blocking pool (an empty cache checked, one package stored) or a peer's answer over a
// fast link then costs no step of its own. Well below the socket's read share, so that a step that
// waits stays short.
inline constexpr std::chrono::milliseconds step_wait{4};

// How long into a step that polls until something is done (a connect) the step may wait, in all,
// for its own jobs on the blocking pool: the cache of a large room loaded, its packages read and
// stored, its game tables built. That work is the step's own, as if it ran on the polling thread;
// waiting for it spares the step that would otherwise notice it, and the 50 ms sleep before that
// step. The bound keeps the worker answering (its commands, its status, the game) while a slow disk
// or a huge room holds a job up: the job is then looked for again at the next step. Time spent so
// does not count against step_wait, which stays the wait for peers.
inline constexpr std::chrono::milliseconds own_work_wait{250};

// As poll_step; then, while `done` is false and the step's wait lasts, runs handlers as they become
// ready. Work put off to the next step stays put off. While `done` is given, a wait for a job on
// the blocking pool may last up to own_work_wait into the step.
void poll_step_until(boost::asio::io_context& io, const std::function<bool()>& done);

// What is left of the step's wait on `io`: none once the step has run for step_wait beyond what it
// spent waiting for its own jobs, or while no poll_step runs on it.
std::chrono::steady_clock::duration step_wait_left(boost::asio::io_context& io);

// True once `ready(wait)`, which waits at most `wait` for a job of the blocking pool, says the job
// is done: the wait lasts what is left of the step's allowance for its own jobs, or else of its
// wait; none while no poll_step runs on `io`.
bool job_done_within_step(boost::asio::io_context& io,
                          const std::function<bool(std::chrono::steady_clock::duration)>& ready);

// `resume` runs at the start of the next poll_step of `io` (on the polling thread), once. It must
// hold its object weakly: it may run after the object has gone, or never, when the context goes first.
void at_next_step(boost::asio::io_context& io, std::function<void()> resume);

// How many steps poll_step has begun for `io`; a socket counts its share per step by it.
std::uint64_t step_number(boost::asio::io_context& io);

// How long the poll_step running on `io` has run so far; none while no poll_step runs (a context
// polled by other means has no steps to measure).
std::optional<std::chrono::steady_clock::duration> step_elapsed(boost::asio::io_context& io);

}  // namespace archipelago::runtime
