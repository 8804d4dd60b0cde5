#pragma once
// Which save the session delivers to. The authenticated server session is paired with the game's save
// once per connection; the first pairing's save identity is kept for the life of the session, and the
// game must keep reporting that same save.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dovemark::core {

// The authenticated session as the server describes it; sent to the game when pairing.
struct SessionIdentity {
  std::string game;  // the own player's game
  std::string seed;  // the room's seed name
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;
};

// The session identity as sent to the game, plus the fingerprint of the save the game paired with.
struct SaveIdentity {
  std::string game;
  std::string seed;
  std::string fingerprint;  // never empty in a pairing the session accepts
  std::uint32_t team = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const SaveIdentity&, const SaveIdentity&) = default;
};

// The save this session delivers to: made at the first pairing, never replaced afterwards.
struct DeliveryJournal {
  SaveIdentity session;
  friend bool operator==(const DeliveryJournal&, const DeliveryJournal&) = default;
};

// What the edition reports about the game each step.
struct AdapterStatus {
  // The save the game is paired with, or why it is not paired.
  std::expected<SaveIdentity, std::string> save_identity;
  // Why the game is not ready, when it is not.
  std::optional<std::string> not_ready;
  // The location ids the game has checked.
  std::expected<std::set<std::int64_t>, std::string> checked;
  // Whether the game reached its goal; known only once the complete item history has been handed to
  // the game, and withheld (with why) before that.
  std::expected<bool, std::string> goal_reached;
};

struct DeliveryError {
  enum class Kind { SessionMismatch };
  Kind kind = Kind::SessionMismatch;

  std::string_view message() const noexcept { return "adapter session does not match host session"; }
  friend bool operator==(const DeliveryError&, const DeliveryError&) = default;
};

// The status the progress report may act on. An unpaired game ("session identity unknown") or one
// that is not ready ("game not ready") reports neither checks nor the goal; a game paired with
// another save than the journal's is a SessionMismatch.
std::expected<AdapterStatus, DeliveryError> checked_adapter_status(const DeliveryJournal& journal,
                                                                   AdapterStatus status);

// A pairing's save must name the session it was made for and a save with a fingerprint.
bool save_matches_session(const SaveIdentity& save, const SessionIdentity& session) noexcept;

}  // namespace dovemark::core
