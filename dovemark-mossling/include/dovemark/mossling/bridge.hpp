#pragma once
// The native bridge to the running game: one compact JSON request line on standard output, one JSON
// reply line on standard input, every successful reply carrying the game's current snapshot.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "archipelago/json/value.hpp"
#include "archipelago/record/declare.hpp"
#include "dovemark/mossling/stream.hpp"

namespace dovemark::mossling {

// The game's state as the game reports it.
struct NativeSnapshot {
  std::string fingerprint;
  bool handshaken = false;
  bool ready = false;
  std::set<std::int64_t> checked;
  std::uint32_t received = 0;
  bool goal = false;
  std::uint64_t deaths = 0;
  std::uint64_t death_link_unit = 0;  // deaths per DeathLink; 0 is off
  std::uint32_t total = 0;
  friend bool operator==(const NativeSnapshot&, const NativeSnapshot&) = default;
};
ARCHIPELAGO_RECORD(NativeSnapshot,
                   (fingerprint, handshaken, ready, checked, received, goal, deaths, death_link_unit, total))

// The launch payload, the first line of standard input.
struct Initial {
  std::string server;
  std::string slot;
  std::optional<std::string> password;
  archipelago::json::Value manifest;
  std::string fingerprint;
  NativeSnapshot snapshot;
};
ARCHIPELAGO_RECORD(Initial, (server, slot, password, manifest, fingerprint, snapshot))

// Reads the launch line; errors carry the reader's text with line and column.
std::expected<Initial, std::string> read_initial(std::string_view line);

struct NativeBridge {
  std::unique_ptr<ByteSink> output;
  // The reader that read the launch line, with whatever it buffered beyond it.
  std::unique_ptr<BufferedReader> input;
  // Pushed by the game in a successful reply; the edition step takes it.
  std::optional<archipelago::json::Value> connection_update;
};

// One exchange: the request as one compact line with sorted keys, then one reply line. Returns the
// reply's snapshot or the failure text.
std::expected<NativeSnapshot, std::string> bridge_call(NativeBridge& bridge,
                                                       const archipelago::json::Value& request);

// The same exchange for a request line already written: its pieces in order, the last one ending in
// the line feed.
std::expected<NativeSnapshot, std::string> bridge_call_text(NativeBridge& bridge,
                                                            std::span<const std::string_view> parts);

// {"cmd": name}
archipelago::json::Value bridge_request(std::string_view cmd);

}  // namespace dovemark::mossling
