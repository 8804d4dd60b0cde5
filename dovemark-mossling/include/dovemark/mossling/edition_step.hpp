#pragma once
// The edition's half of every worker cycle: one step (the session's step unless the session is
// halted, its activity lines, an "offline" poll while the session is not live, a connection update
// pushed by the game, and the status record), and the handling of one worker command.

#include <expected>
#include <string>
#include <string_view>

#include "dovemark/core/worker.hpp"
#include "dovemark/mossling/adapter.hpp"

namespace dovemark::mossling {

using MosslingContext = core::WorkerContext<EditionAdapter>;

inline constexpr std::string_view version_text = "Dovemark Mossling 0.1.0";

core::ClientStatus edition_step(MosslingContext& context);
std::expected<void, std::string> handle_worker_command(MosslingContext& context, core::WorkerCommand command);

}  // namespace dovemark::mossling
