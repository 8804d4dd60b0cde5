/*
 * Turns a bounce payload into a Bounced whose data is a DeathLink if the tags contain "DeathLink",
 * and otherwise the value as it was received, if there was one.
 */
#include "archipelago/protocol/bounce.hpp"

#include "archipelago/record/read.hpp"

namespace archipelago::protocol {

const Name& death_link_tag() {
  static const Name tag("DeathLink");
  return tag;
}

std::expected<Bounced, json::Error> read_bounced(json::Value&& payload) {
  auto raw = record::read<InternalBounced>(std::move(payload));
  if (!raw) return std::unexpected(std::move(raw.error()));
  Bounced out;
  out.games = std::move(raw->games);
  out.slots = std::move(raw->slots);
  out.tags = std::move(raw->tags);
  if (out.tags && out.tags->contains(death_link_tag())) {
    // The tag alone decides: data that does not read as a DeathLink fails the whole message
    // instead of falling back to the generic form. Absent data is read as a default json::Value.
    auto death = record::read<DeathLink>(raw->data ? std::move(*raw->data) : json::Value());
    if (!death) return std::unexpected(std::move(death.error()));
    out.data = std::move(*death);
  } else {
    out.data = GenericBounceData{std::move(raw->data)};
  }
  return out;
}

}  // namespace archipelago::protocol
