#pragma once
// The edition's half of every worker cycle: one step (poll the game, refresh the status) and the
// handling of one worker command.
//
// The Archipelago session is not part of this build yet. Until it joins, every step polls the game
// with "offline" (the session is never live), and the commands that need the session are refused with
// `session_unavailable_text`.

#include <expected>
#include <string>
#include <string_view>

#include "dovemark/core/worker.hpp"
#include "dovemark/mossling/adapter.hpp"

namespace dovemark::mossling {

using MosslingContext = core::WorkerContext<EditionAdapter>;

inline constexpr std::string_view version_text = "Dovemark Mossling 0.1.0";
inline constexpr std::string_view session_unavailable_text =
    "The Archipelago session is not available in this build";

core::ClientStatus edition_step(MosslingContext& context);
std::expected<void, std::string> handle_worker_command(MosslingContext& context, core::WorkerCommand command);

}  // namespace dovemark::mossling
