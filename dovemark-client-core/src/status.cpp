/*
 * Merges each new report into the client's status and turns statuses into JSON. The two JSON
 * functions go through the record library, which uses the codecs defined at the end.
 */
#include "dovemark/core/status.hpp"

#include <limits>

namespace dovemark::core {

ClientStatus apply_status_update(ClientStatus& status, StatusUpdateRecord record) {
  // The count stops at the 64-bit maximum instead of wrapping to 0, so a later status never has a
  // lower revision.
  if (status.revision != std::numeric_limits<std::uint64_t>::max()) ++status.revision;
  // The cast limits the assignment to the base part, so members that ClientStatus adds itself,
  // such as the revision just raised, survive.
  static_cast<StatusUpdateRecord&>(status) = std::move(record);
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

void archipelago::record::Codec<dovemark::core::ClientStatus>::write(
    archipelago::json::Writer& w, const dovemark::core::ClientStatus& status) {
  w.begin_object();
  w.key("revision");
  w.unsigned_number(status.revision);
  // The base record's members go straight into the open object, not into a nested one.
  archipelago::record::write_members(w, static_cast<const dovemark::core::StatusUpdateRecord&>(status));
  w.key("activity");
  archipelago::record::write(w, status.activity);
  w.key("stale");
  w.boolean(status.stale);
  w.end_object();
}

void archipelago::record::Codec<dovemark::core::HintOffer>::write(archipelago::json::Writer& w,
                                                                  const dovemark::core::HintOffer& offer) {
  using dovemark::core::HintOffer;
  // Available becomes the bare string "Available", while Exhausted becomes
  // {"Exhausted":{"report_url":"..."}}. A further alternative would need its own branch, since
  // std::get below throws for it.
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
