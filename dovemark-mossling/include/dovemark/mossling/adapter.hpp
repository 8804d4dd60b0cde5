#pragma once
// The Mossling edition's side of the session: what the launch payload fixed, the game's latest
// snapshot, the save the session was paired with, the native bridge and the DeathLink count. The
// session step drives it: the manifest check and the pairing when a new session is authenticated,
// a tick on every connected step after that, and the adapter status to learn the game's progress.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"

#include "archipelago/json/value.hpp"
#include "dovemark/core/delivery.hpp"
#include "dovemark/core/status.hpp"
#include "dovemark/mossling/bridge.hpp"

namespace dovemark::mossling {

struct EditionAdapter {
  NativeBridge bridge;
  archipelago::json::Value manifest;
  std::string fingerprint;
  // Replaced whole by every successful bridge reply.
  NativeSnapshot snapshot;
  // The save of the last successful pairing; kept across disconnects.
  std::optional<core::SaveIdentity> paired;
  // DeathLinks sent for the game's deaths since the last pairing (deaths before it are never sent).
  std::uint64_t sent_death_links = 0;
  // Whether the server's item history is complete: set by the session step before each tick, cleared
  // by "offline" and "pair".
  bool history_ready = false;
  // The checked history as the tick last wrote it, so that a tick reads and writes only the entries
  // that arrived since. Derived from the client's history alone; dropped when that is replaced.
  struct TickHistory {
    std::uint64_t generation = 0;   // the client's history generation it was read from
    std::size_t entries = 0;        // the entries of the client's list read so far
    std::vector<std::int64_t> ids;  // item id by history index
    std::string items;              // the ids in index order, comma-separated, as the line holds them
  } tick_history;
  // The status's unchecked locations as last read from the client; read again only when the client's
  // locations change, and shared with every status published meanwhile.
  struct UncheckedLocations {
    std::uint64_t generation = 0;  // the client's locations generation it was read from
    core::SharedList<core::UncheckedLocation> list;
  } unchecked_locations;
};

// What the game reports, for the session's checks and progress report: the paired save's identity
// with the fingerprint of the save the game shows now. Never fails.
core::AdapterStatus adapter_status(const EditionAdapter& adapter);

// The own slot's name as the launch manifest gives it: its "slot" string, else empty.
std::string manifest_slot(const EditionAdapter& adapter);

// Tells the game the session is not live; on success the reply's snapshot replaces the adapter's.
std::expected<void, std::string> send_offline(EditionAdapter& adapter);

// Whether the server's slot data names this seed: its "manifest" (null when absent) equals the
// launch manifest as JSON values, and its "manifest_fingerprint" is the launch fingerprint.
std::expected<void, std::string> check_slot_manifest(const EditionAdapter& adapter,
                                                     const archipelago::json::Value& slot_data);

// Pairs the authenticated session with the game's save through "pair"; returns the save identity
// that the game answered with, which the adapter keeps as paired.
std::expected<core::SaveIdentity, std::string> send_pair(EditionAdapter& adapter,
                                                         const core::SessionIdentity& identity,
                                                         const archipelago::json::Value& slot_data);

// One connected step's exchange with the game: announces DeathLink to the server on a new
// connection when the game has it on, checks the item history (no index named twice with different
// items, no gap), sends "tick" with the whole history in index order and the DeathLinks of other
// slots, then sends the DeathLinks that the game's deaths owe. The tick says the history is complete
// only when it is and the game shows the paired save; deaths are sent only for the paired save.
std::expected<void, std::string> send_tick(EditionAdapter& adapter, archipelago::Client& client,
                                           std::span<const archipelago::Event> events);

}  // namespace dovemark::mossling
