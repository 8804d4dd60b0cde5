#include "dovemark/core/status.hpp"

#include <limits>

namespace dovemark::core {

ClientStatus apply_status_update(ClientStatus& status, StatusUpdateRecord record) {
  if (status.revision != std::numeric_limits<std::uint64_t>::max()) ++status.revision;
  status.process = record.process;
  status.ap = record.ap;
  status.delivery = record.delivery;
  status.delivery_detail = std::move(record.delivery_detail);
  status.server = std::move(record.server);
  status.slot = std::move(record.slot);
  status.seed = std::move(record.seed);
  status.version = std::move(record.version);
  status.goal = std::move(record.goal);
  status.go_mode = record.go_mode;
  status.victory = std::move(record.victory);
  status.locations = record.locations;
  status.unchecked_locations = std::move(record.unchecked_locations);
  status.tracker = std::move(record.tracker);
  status.game_pid = record.game_pid;
  status.tracker_only = record.tracker_only;
  status.observer_only = record.observer_only;
  status.ledger = record.ledger;
  status.blocked = std::move(record.blocked);
  status.save_identity = std::move(record.save_identity);
  status.gameplay_ready = record.gameplay_ready;
  status.receive_cursor = record.receive_cursor;
  status.stale = false;
  return status;
}

}  // namespace dovemark::core
