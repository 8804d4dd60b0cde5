#include "dovemark/mossling/adapter.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <string_view>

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
    // The save the game has loaded now, so that the check against the session's save sees a game
    // that switched saves after pairing.
    core::SaveIdentity save = *adapter.paired;
    save.fingerprint = adapter.snapshot.fingerprint;
    status.save_identity = std::move(save);
  } else {
    status.save_identity = std::unexpected(std::string("AP slot has not been paired"));
  }
  if (!adapter.snapshot.ready) {
    status.not_ready = adapter.snapshot.handshaken ? "Waiting for authoritative AP item history"
                                                   : "Waiting for native Mossling handshake";
  }
  status.checked = adapter.snapshot.checked;
  if (adapter.history_ready) {
    status.goal_reached = adapter.snapshot.goal;
  } else {
    status.goal_reached = std::unexpected(std::string("Awaiting authoritative AP item history"));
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

constexpr std::string_view conflict_text = "conflicting AP item history index";

// Whether the game's snapshot names the save it was paired with.
bool holds_paired_save(const EditionAdapter& adapter) {
  return adapter.paired && adapter.snapshot.fingerprint == adapter.paired->fingerprint;
}

bool is_connected_event(const Event& event) {
  return event.kind() == Event::Kind::Connected;
}

// The history as index -> item id. The server may resend part of it, so an index may stand more than
// once, but always with the same item. This is the general check, for a list not in index order.
std::expected<std::map<std::uint64_t, std::int64_t>, std::string> history_map(
    const std::vector<archipelago::ReceivedItem>& received) {
  std::map<std::uint64_t, std::int64_t> history;
  for (const auto& entry : received) {
    auto [at, added] = history.emplace(entry.index, entry.item.id);
    if (!added && at->second != entry.item.id) return std::unexpected(std::string(conflict_text));
  }
  // Distinct indexes from 0 without a hole end at size - 1.
  if (!history.empty() && history.rbegin()->first != history.size() - 1)
    return std::unexpected(std::string("AP item history contains an index gap"));
  return history;
}

void append_id(std::string& items, std::int64_t id) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), id);
  if (!items.empty()) items.push_back(',');
  items.append(digits, written.ptr);
}

enum class HistoryRead { InOrder, OutOfOrder };

// Brings the kept history up to the client's list, reading only the entries not read yet. While each
// entry names an index already held or the next one, the history is the list's in one pass; an entry
// beyond the next index (not in index order) stops the pass, and the caller checks the whole list the
// general way. A conflicting entry fails the same way each time: it is never counted as read.
std::expected<HistoryRead, std::string> extend_history(EditionAdapter::TickHistory& kept,
                                                       const archipelago::Client& client) {
  const auto& received = client.received_items();
  if (kept.generation != client.history_generation() || received.size() < kept.entries) {
    kept = {};
    kept.generation = client.history_generation();
  }
  for (; kept.entries < received.size(); ++kept.entries) {
    const archipelago::ReceivedItem& entry = received[kept.entries];
    const std::int64_t id = entry.item.id;
    if (entry.index < kept.ids.size()) {
      if (kept.ids[entry.index] != id) return std::unexpected(std::string(conflict_text));
    } else if (entry.index == kept.ids.size()) {
      kept.ids.push_back(id);
      append_id(kept.items, id);
    } else {
      kept = {};
      return HistoryRead::OutOfOrder;
    }
  }
  return HistoryRead::InOrder;
}

}  // namespace

std::expected<void, std::string> send_tick(EditionAdapter& adapter, archipelago::Client& client,
                                           std::span<const Event> events) {
  const std::string own_slot = manifest_slot(adapter);
  // A game that shows another save than the paired one is never told that the history is complete.
  const bool history_ready = adapter.history_ready && holds_paired_save(adapter);

  if (adapter.snapshot.death_link_unit != 0 && std::ranges::any_of(events, is_connected_event)) {
    archipelago::protocol::ConnectUpdate update;
    update.tags = std::vector<archipelago::Name>{archipelago::Name("AP"), archipelago::Name("DeathLink")};
    if (auto sent = archipelago::socket_send(client.socket(), std::move(update)); !sent)
      return std::unexpected(sent.error().message());
  }

  auto read = extend_history(adapter.tick_history, client);
  if (!read) return std::unexpected(std::move(read.error()));
  std::string reordered;
  if (*read == HistoryRead::OutOfOrder) {
    auto history = history_map(client.received_items());
    if (!history) return std::unexpected(std::move(history.error()));
    for (const auto& [index, id] : *history) append_id(reordered, id);
  }
  const std::string_view items = *read == HistoryRead::InOrder ? adapter.tick_history.items : reordered;

  // The server echoes the own slot's DeathLinks back; those are not deaths for the game.
  std::uint64_t death_links = 0;
  for (const Event& event : events) {
    if (const auto* death = std::get_if<Event::DeathLink>(&event.value); death && death->source != own_slot)
      ++death_links;
  }

  // The request's compact form with its keys in order, written straight from the kept history: only
  // the write itself grows with the history.
  const std::string head = fmt::format(R"({{"cmd":"tick","death_links":{},"history_ready":{},"items":[)",
                                       death_links, history_ready ? "true" : "false");
  const std::string_view line[] = {head, items, "]}\n"};
  auto snapshot = bridge_call_text(adapter.bridge, line);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  adapter.snapshot = std::move(*snapshot);

  // Deaths count only on the paired save.
  const std::uint64_t unit = adapter.snapshot.death_link_unit;
  if (unit != 0 && history_ready && holds_paired_save(adapter)) {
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
