/*
 * Sends location checks, a key request and a death link over the client's socket, each as one
 * protocol message. Client state changes only after the send, so a failed one leaves known
 * locations, hint points and pending gets alone.
 */
#include "archipelago/client/requests.hpp"

#include <chrono>
#include <limits>

#include "access.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/protocol/bounce.hpp"

namespace archipelago {
namespace {

using A = Client::Access;

// No real server's values reach the edge of the count; a sum beyond it stays at the edge.
std::int64_t add_points(std::int64_t points, std::uint64_t earned) noexcept {
  __extension__ using Int128 = __int128;
  // In 128 bits the sum can't overflow; as `earned` is never negative, only the upper edge needs a
  // test.
  const Int128 sum = static_cast<Int128>(points) + earned;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  return sum > max ? max : static_cast<std::int64_t>(sum);
}

}  // namespace

std::expected<void, ClientError> send_location_checks(Client& client, std::vector<std::int64_t> locations) {
  const Game& game = client.own_game();
  if (!game.name_only()) {
    // Every id is looked up before anything is sent, so one unknown id stops the whole batch.
    for (const std::int64_t id : locations) {
      if (game.find_location(id) == nullptr) {
        return std::unexpected(LookupError{LookupError::UnknownLocation{game.name(), id}});
      }
    }
  }
  if (auto sent = socket_send(client.socket(), protocol::LocationChecks{locations}); !sent) return sent;
  auto& known = A::locations(client);
  auto& points = A::hint_points(client);
  bool changed = false;
  for (const std::int64_t id : locations) {
    // A new id is stored as checked without earning points; a known unchecked one is marked and
    // earns them; a checked one changes nothing, so an id listed twice earns points once.
    auto [entry, inserted] = known.try_emplace(id, true);
    changed = changed || inserted || !entry->second;
    if (!inserted && !entry->second) {
      entry->second = true;
      points = add_points(points, client.location_check_points());
    }
  }
  if (changed) A::locations_changed(client);
  return {};
}

ReplyReceiver<RetrievedKeys> send_get_request(Client& client) {
  auto [sender, receiver] = make_reply_slot<RetrievedKeys>();
  if (auto sent = socket_send(client.socket(), protocol::Get{}); !sent) {
    // A failed send puts its error in the slot, so the caller learns of it through the receiver.
    std::move(sender).deliver(std::unexpected(std::move(sent.error())));
  } else {
    A::pending_gets(client).push_back(std::move(sender));
  }
  return std::move(receiver);
}

std::expected<void, ClientError> send_death_link(Client& client, DeathLinkOptions options) {
  std::unordered_set<Name> tags = options.tags().value_or(std::unordered_set<Name>{});
  tags.insert(protocol::death_link_tag());
  const TimePoint local = options.time().value_or(std::chrono::system_clock::now());
  protocol::DeathLink death{local_to_server_time(client.server_time_offset(), local), options.cause(),
                            options.source().value_or(own_player(client)->alias)};
  protocol::Bounce bounce{std::move(death), options.games(), options.slots(), std::move(tags)};
  return socket_send(client.socket(), std::move(bounce));
}

}  // namespace archipelago
