#include "dovemark/mossling/adapter.hpp"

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

}  // namespace dovemark::mossling
