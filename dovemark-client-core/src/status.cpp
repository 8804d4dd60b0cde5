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

namespace dovemark::core {

void write_status_json(const ClientStatus& status, archipelago::json::Writer& writer) {
  archipelago::record::write(writer, status);
}

std::string status_json_pretty(const ClientStatus& status) {
  return archipelago::record::to_json(status, archipelago::json::Layout::Pretty);
}

}  // namespace dovemark::core

void archipelago::record::Writer<dovemark::core::HintOffer>::write(archipelago::json::Writer& w,
                                                                   const dovemark::core::HintOffer& offer) {
  using dovemark::core::HintOffer;
  if (std::holds_alternative<HintOffer::Available>(offer.offer)) {
    w.string("Available");
    return;
  }
  w.begin_object();
  w.key("Exhausted");
  w.begin_object();
  w.key("report_url");
  w.string(std::get<HintOffer::Exhausted>(offer.offer).report_url);
  w.end_object();
  w.end_object();
}
