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

}  // namespace dovemark::mossling
