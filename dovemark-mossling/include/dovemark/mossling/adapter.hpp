#pragma once
// The edition's state that the worker owns: the launch values, the game's latest snapshot and the
// native bridge. The paired save identity joins with the session that pairs it.

#include <cstdint>
#include <expected>
#include <string>

#include "archipelago/json/value.hpp"
#include "dovemark/mossling/bridge.hpp"

namespace dovemark::mossling {

struct EditionAdapter {
  NativeBridge bridge;
  archipelago::json::Value manifest;
  std::string fingerprint;
  NativeSnapshot snapshot;
  std::uint64_t sent_death_links = 0;
  bool history_ready = false;
};

// The own slot's name as the launch manifest gives it: its "slot" string, else empty.
std::string manifest_slot(const EditionAdapter& adapter);

// Tells the game the session is not live; on success the reply's snapshot replaces the adapter's.
std::expected<void, std::string> send_offline(EditionAdapter& adapter);

// Whether the server's slot data names this seed: its "manifest" (null when absent) equals the
// launch manifest as JSON values, and its "manifest_fingerprint" is the launch fingerprint.
std::expected<void, std::string> check_slot_manifest(const EditionAdapter& adapter,
                                                     const archipelago::json::Value& slot_data);

}  // namespace dovemark::mossling
