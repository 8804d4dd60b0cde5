#include "dovemark/mossling/adapter.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "archipelago/client/requests.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/protocol/client_message.hpp"

namespace dovemark::mossling {

namespace json = archipelago::json;

std::string manifest_slot(const EditionAdapter& adapter) {
  const json::Value* slot = adapter.manifest.find("slot");
  return slot && slot->is_string() ? slot->as_string() : std::string();
}

std::expected<void, std::string> send_offline(EditionAdapter& adapter) {
  auto snapshot = bridge_call(adapter.bridge, bridge_request("offline"));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  adapter.snapshot = std::move(*snapshot);
  adapter.history_ready = false;
  return {};
}

std::expected<void, std::string> check_slot_manifest(const EditionAdapter& adapter,
                                                     const json::Value& slot_data) {
  // JSON equality keeps the kinds of numbers apart, so a manifest 1 is not matched by 1.0.
  static const json::Value null;
  const json::Value* manifest = slot_data.find("manifest");
  const json::Value* fingerprint = slot_data.find("manifest_fingerprint");
  if ((manifest ? *manifest : null) == adapter.manifest && fingerprint && fingerprint->is_string() &&
      fingerprint->as_string() == adapter.fingerprint) {
    return {};
  }
  return std::unexpected(std::string("AP slot manifest does not match this Mossling seed"));
}

core::AdapterStatus adapter_status(const EditionAdapter& adapter) {
  core::AdapterStatus status;
  if (adapter.paired) {
    status.save_identity = *adapter.paired;
  } else {
    status.save_identity = std::unexpected(std::string("AP slot has not been paired"));
  }
  if (!adapter.snapshot.ready) {
    status.not_ready = adapter.snapshot.handshaken ? "Waiting for authoritative AP item history"
                                                   : "Waiting for native Mossling handshake";
  }
  status.checked = adapter.snapshot.checked;
  if (adapter.history_ready) {
    status.history = adapter.snapshot.goal;
  } else {
    status.history = std::unexpected(std::string("Awaiting authoritative AP item history"));
  }
  return status;
}

std::expected<core::SaveIdentity, std::string> send_pair(EditionAdapter& adapter,
                                                         const core::SessionIdentity& identity,
                                                         const json::Value& slot_data) {
  json::Value request(json::Object{
      {"cmd", json::Value("pair")},
      {"game", json::Value(identity.game)},
      {"seed", json::Value(identity.seed)},
      {"slot", json::Value::from_unsigned(identity.slot)},
      {"slot_data", slot_data},
      {"team", json::Value::from_unsigned(identity.team)},
  });
  auto snapshot = bridge_call(adapter.bridge, request);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  adapter.snapshot = std::move(*snapshot);
  core::SaveIdentity save{identity.game, identity.seed, adapter.snapshot.fingerprint, identity.team,
                          identity.slot};
  adapter.paired = save;
  adapter.history_ready = false;
  // The save's earlier deaths count as already sent.
  const std::uint64_t unit = adapter.snapshot.death_link_unit;
  adapter.sent_death_links = unit == 0 ? 0 : adapter.snapshot.deaths / unit;
  return save;
}

namespace {

using archipelago::Event;

bool is_connected_event(const Event& event) {
  return event.kind() == Event::Kind::Connected;
}

// The history as index -> item id. The server may resend part of it, so an index may stand more than
// once, but always with the same item.
std::expected<std::map<std::uint64_t, std::int64_t>, std::string> history_map(
    const std::vector<archipelago::ReceivedItem>& received) {
  std::map<std::uint64_t, std::int64_t> history;
  for (const auto& entry : received) {
    auto [at, added] = history.emplace(entry.index, entry.item.id);
    if (!added && at->second != entry.item.id)
      return std::unexpected(std::string("conflicting AP item history index"));
  }
  // Distinct indexes from 0 without a hole end at size - 1.
  if (!history.empty() && history.rbegin()->first != history.size() - 1)
    return std::unexpected(std::string("AP item history contains an index gap"));
  return history;
}

}  // namespace

std::expected<void, std::string> send_tick(EditionAdapter& adapter, archipelago::Client& client,
                                           std::span<const Event> events) {
  const std::string own_slot = manifest_slot(adapter);

  if (adapter.snapshot.death_link_unit != 0 && std::ranges::any_of(events, is_connected_event)) {
    archipelago::protocol::ConnectUpdate update;
    update.tags = std::vector<archipelago::Name>{archipelago::Name("AP"), archipelago::Name("DeathLink")};
    if (auto sent = archipelago::socket_send(client.socket(), std::move(update)); !sent)
      return std::unexpected(sent.error().message());
  }

  auto history = history_map(client.received_items());
  if (!history) return std::unexpected(std::move(history.error()));

  // The server echoes the own slot's DeathLinks back; those are not deaths for the game.
  std::uint64_t death_links = 0;
  for (const Event& event : events) {
    if (const auto* death = std::get_if<Event::DeathLink>(&event.value); death && death->source != own_slot)
      ++death_links;
  }

  json::Array items;
  items.reserve(history->size());
  for (const auto& [index, id] : *history) items.push_back(json::Value::from_signed(id));
  json::Value request(json::Object{
      {"cmd", json::Value("tick")},
      {"death_links", json::Value::from_unsigned(death_links)},
      {"history_ready", json::Value(adapter.history_ready)},
      {"items", json::Value(std::move(items))},
  });
  auto snapshot = bridge_call(adapter.bridge, request);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  adapter.snapshot = std::move(*snapshot);

  const std::uint64_t unit = adapter.snapshot.death_link_unit;
  if (unit != 0 && adapter.history_ready) {
    while (adapter.sent_death_links < adapter.snapshot.deaths / unit) {
      auto options = archipelago::DeathLinkOptions{}.source(own_slot).cause(
          fmt::format("{} lost {} Mossling", own_slot, unit));
      if (auto sent = archipelago::send_death_link(client, std::move(options)); !sent)
        return std::unexpected(sent.error().message());
      ++adapter.sent_death_links;
    }
  }
  return {};
}

}  // namespace dovemark::mossling
