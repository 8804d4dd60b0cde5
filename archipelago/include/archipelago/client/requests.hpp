#pragma once
// What the rest of the system asks of the server through a connected client: location checks, the
// Get whose answer arrives later, and DeathLinks. Each sends one client message in its own frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archipelago/client/client.hpp"
#include "archipelago/client/reply.hpp"
#include "archipelago/error.hpp"
#include "archipelago/name.hpp"
#include "archipelago/util/signed_duration.hpp"

namespace archipelago {

// Reports the own slot's checked locations, in the given order, duplicates kept. Every id is
// checked against the own game first (any id passes for a name-only game): the first unknown one
// fails the call with Lookup UnknownLocation, and nothing is sent. After a successful send each id
// counts as checked in `locations`, and each that was unchecked earns location_check_points hint
// points; checked_locations follows the server's "RoomUpdate" only.
std::expected<void, ClientError> send_location_checks(Client& client, std::vector<std::int64_t> locations);

// Sends a Get with no keys and returns the slot its "Retrieved" will fill; the next "Retrieved" that
// no older Get is waiting for is its answer. A failed send is already in the slot, as the error.
ReplyReceiver<RetrievedKeys> send_get_request(Client& client);

// What a caller may set for one DeathLink; everything is absent at first. Setters chain:
// DeathLinkOptions{}.cause("fell").source("Moss").
class DeathLinkOptions {
 public:
  // Absent: the own player's alias.
  const std::optional<std::string>& source() const noexcept { return source_; }
  DeathLinkOptions& source(std::string text) & { return source_ = std::move(text), *this; }
  DeathLinkOptions source(std::string text) && { return std::move(source(std::move(text))); }

  // Absent: the DeathLink has no cause.
  const std::optional<std::string>& cause() const noexcept { return cause_; }
  DeathLinkOptions& cause(std::string text) & { return cause_ = std::move(text), *this; }
  DeathLinkOptions cause(std::string text) && { return std::move(cause(std::move(text))); }

  // Absent: no `games` member is sent.
  const std::optional<std::unordered_set<Name>>& games() const noexcept { return games_; }
  DeathLinkOptions& games(std::unordered_set<Name> names) & { return games_ = std::move(names), *this; }
  DeathLinkOptions games(std::unordered_set<Name> names) && { return std::move(games(std::move(names))); }

  // Absent: no `slots` member is sent.
  const std::optional<std::unordered_set<std::uint32_t>>& slots() const noexcept { return slots_; }
  DeathLinkOptions& slots(std::unordered_set<std::uint32_t> numbers) & {
    return slots_ = std::move(numbers), *this;
  }
  DeathLinkOptions slots(std::unordered_set<std::uint32_t> numbers) && {
    return std::move(slots(std::move(numbers)));
  }

  // Absent: no tags but "DeathLink", which is always added.
  const std::optional<std::unordered_set<Name>>& tags() const noexcept { return tags_; }
  DeathLinkOptions& tags(std::unordered_set<Name> names) & { return tags_ = std::move(names), *this; }
  DeathLinkOptions tags(std::unordered_set<Name> names) && { return std::move(tags(std::move(names))); }

  // On the local clock. Absent: now.
  const std::optional<TimePoint>& time() const noexcept { return time_; }
  DeathLinkOptions& time(TimePoint t) & { return time_ = t, *this; }
  DeathLinkOptions time(TimePoint t) && { return std::move(time(t)); }

 private:
  std::optional<std::string> source_;
  std::optional<std::string> cause_;
  std::optional<std::unordered_set<Name>> games_;
  std::optional<std::unordered_set<std::uint32_t>> slots_;
  std::optional<std::unordered_set<Name>> tags_;
  std::optional<TimePoint> time_;
};

// Sends a DeathLink bounce: the options' games and slots, their tags with "DeathLink", and the
// DeathLink data with the time on the server's clock, the cause and the source. Returns the send's
// result.
std::expected<void, ClientError> send_death_link(Client& client, DeathLinkOptions options);

}  // namespace archipelago
