#pragma once
// The edition's half of every worker cycle: one step (the session's step unless the session is
// halted, its activity lines, an "offline" poll while the session is not live, a connection update
// pushed by the game, and the status record), and the handling of one worker command.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dovemark/core/worker.hpp"
#include "dovemark/mossling/adapter.hpp"

namespace dovemark::mossling {

// The worker's state: core's part (session, adapter, status, activity log) and what only this
// edition's step keeps between cycles.
struct MosslingContext : core::WorkerContext<EditionAdapter> {
  using WorkerContext::WorkerContext;

  // The error that halted the session: while set, the step shows it and leaves the session alone;
  // a connect clears it.
  std::optional<std::string> halt_error;
  std::uint64_t logged_items = 0;
  // The room whose item history `logged_items` counts: a reconnect to it goes on from there.
  std::optional<core::SessionIdentity> logged_room;
  // How far the log has read the client's history list: the history's generation and the entries
  // read, so that a step reads only the entries that arrived since.
  std::uint64_t logged_generation = 0;
  std::size_t logged_entries = 0;
  // The failure of the last connect attempt, shown until a connect succeeds; the log line that shows
  // it and how many attempts in a row failed with the same text.
  std::optional<std::string> connection_failure;
  std::uint64_t failure_line = 0;
  std::uint64_t failure_attempts = 0;
  bool user_disconnected = false;
};

inline constexpr std::string_view version_text = "Dovemark Mossling 0.1.0";

core::ClientStatus edition_step(MosslingContext& context);
std::expected<void, std::string> handle_worker_command(MosslingContext& context, core::WorkerCommand command);

}  // namespace dovemark::mossling
