/*
 * Decides which game status may be reported for the session the delivery journal belongs to, and
 * whether a save fits a session.
 */
#include "dovemark/core/delivery.hpp"

#include <utility>

namespace dovemark::core {

std::expected<AdapterStatus, DeliveryError> checked_adapter_status(const DeliveryJournal& journal,
                                                                   AdapterStatus status) {
  // Turns both results into errors, which send_progress_report skips without failing the step.
  auto withhold = [&status](std::string_view why) {
    status.checked = std::unexpected(std::string(why));
    status.goal_reached = std::unexpected(std::string(why));
  };
  if (!status.save_identity) {
    withhold("session identity unknown");
    return status;
  }
  // An unknown identity merely withholds progress, but a different one fails the call.
  if (*status.save_identity != journal.session) return std::unexpected(DeliveryError{});
  if (status.not_ready) withhold("game not ready");
  return status;
}

bool save_matches_session(const SaveIdentity& save, const SessionIdentity& session) noexcept {
  // An empty fingerprint fails even when the other four fields match.
  return save.game == session.game && save.seed == session.seed && save.team == session.team &&
         save.slot == session.slot && !save.fingerprint.empty();
}

}  // namespace dovemark::core
