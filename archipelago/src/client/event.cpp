/*
 * Turns each message that reaches a connected client into at most one event, updating the client's
 * state on the way. The dispatcher picks a handler by payload type; the handlers read and write
 * the client through its access struct and look up ids in the client's players and games. A failed
 * lookup becomes an error event, or goes to the caller waiting for that reply. Replies to scouts
 * and gets are matched to their requests by order alone, through queues of pending senders. A
 * separate helper words the error for a wrong answer during the connect sequence.
 */
#include "archipelago/client/event.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "access.hpp"
#include "archipelago/connection/socket.hpp"

namespace archipelago {
namespace {

using PV = ProtocolViolation;
using A = Client::Access;

Event error_event(ClientError error) {
  return Event{Event::Error{std::move(error)}};
}

// Used for a reply that nobody waits for and for messages that belong to the connect sequence. A
// protocol violation is not fatal under is_fatal, so the connection stays up.
Event unrequested(std::string_view kind) {
  return error_event(PV{PV::UnrequestedResponse{std::string(kind)}});
}

// The history index that follows every one held. A resend of part of the history makes the list
// longer than this, so the list's length cannot tell where the history ends.
std::uint64_t next_history_index(const std::vector<ReceivedItem>& history) {
  // An empty history gives 0. Taking the maximum copes with repeats: entries indexed 0, 1, 2, 1, 2
  // give 3, although the list holds five.
  std::uint64_t next = 0;
  for (const ReceivedItem& entry : history) next = std::max(next, entry.index + 1);
  return next;
}

// Appends a batch to the history or replaces the history with it. With entries 0 to 4 held, the
// next index is 5: a batch at 5 is appended, one at 7 leaves a gap and triggers a Sync, and one at
// 3 is appended with its repeats.
std::optional<Event> received_items(Client& client, protocol::ReceivedItems message) {
  auto& history = A::received_items(client);
  const std::uint64_t index = message.index;
  if (index != 0 && index > next_history_index(history)) {
    // Items are missing in between: ask for the whole history again and drop these.
    if (auto sent = socket_send(client.socket(), protocol::Sync{}); !sent) {
      return error_event(std::move(sent.error()));
    }
    // No event is due for the dropped batch; the history stays as it was until a later message
    // brings the items.
    return std::nullopt;
  }

  const PlayerHandle own = own_player(client);
  const Game& own_game = client.own_game();
  std::vector<ReceivedItem> resolved;
  resolved.reserve(message.items.size());
  // Items from one finder come in runs; its player and game are looked up once per run.
  const Player* last_sender = nullptr;
  // This handle keeps the player that last_sender points to alive for the length of the run.
  PlayerHandle sender;
  const Game* sender_game = nullptr;
  // Only the batch's first index is sent, so the items are numbered from it: three items in a
  // batch at 5 become 5, 6 and 7.
  std::uint64_t position = index;
  for (const protocol::NetworkItem& item : message.items) {
    // Comparing the slot alone is enough, because every lookup in this loop uses the client's own
    // team.
    if (last_sender == nullptr || item.player != last_sender->slot) {
      auto player = client.player(client.team(), item.player);
      // Returning here discards only the local list; the history has not been touched yet.
      if (!player) return error_event(std::move(player.error()));
      auto game = game_of(client.games(), **player);
      if (!game) return error_event(std::move(game.error()));
      sender = std::move(*player);
      last_sender = sender.get();
      sender_game = &game->get();
    }
    resolved.push_back(
        ReceivedItem{resolve_network_item(item, sender, own, *sender_game, own_game), position++});
  }
  // Index 0 is the whole history and replaces the list, but only once all of it resolved: a batch
  // that fails leaves the history held before. A resend of part of the history repeats indexes the
  // list already holds; it is neither cut nor de-duplicated.
  if (index == 0 || history.empty()) {
    history = std::move(resolved);
    A::history_replaced(client);
  } else {
    history.insert(history.end(), std::make_move_iterator(resolved.begin()),
                   std::make_move_iterator(resolved.end()));
  }
  // The index is that of the batch's first item, not a place in the list. After a resend from 3
  // onto entries 0 to 4, the new entries start at list position 5 but carry index 3.
  return Event{Event::ReceivedItems{index}};
}

// Hands the scouted items, or the error met while resolving them, to the oldest waiting scout. A
// lookup failure therefore reaches the caller who asked and does not show up as an event.
std::optional<Event> location_info(Client& client, protocol::LocationInfo message) {
  // Wrapped in a lambda so that an early return ends only the resolving; the code after it must
  // still take the pending sender off the queue, or later replies would go to the wrong scouts.
  auto resolve = [&]() -> std::expected<std::vector<LocatedItem>, ClientError> {
    const PlayerHandle own = own_player(client);
    std::vector<LocatedItem> items;
    items.reserve(message.locations.size());
    for (const protocol::NetworkItem& item : message.locations) {
      auto receiver = client.player(client.team(), item.player);
      if (!receiver) return std::unexpected(std::move(receiver.error()));
      auto game = game_of(client.games(), **receiver);
      if (!game) return std::unexpected(std::move(game.error()));
      // The roles are the reverse of those in received_items: here item.player is the receiver and
      // the client's own player is the finder, so the own game comes first.
      items.push_back(resolve_network_item(item, own, std::move(*receiver), client.own_game(), *game));
    }
    return items;
  };
  auto result = resolve();
  auto& pending = A::pending_scouts(client);
  // Checked before front(), which must not be called on an empty queue. The resolved result, even
  // a failed one, is dropped in this case.
  if (pending.empty()) return unrequested("LocationInfo");
  ReplySender<std::vector<LocatedItem>> slot = std::move(pending.front());
  pending.pop_front();
  std::move(slot).deliver(std::move(result));
  return std::nullopt;
}

// Applies whichever optional fields the update carries and reports them in one event, in a fixed
// order.
std::optional<Event> room_update(Client& client, protocol::RoomUpdate message) {
  // What can fail is resolved first; nothing changes unless all of it resolves.
  std::vector<Location> checked;
  if (message.checked_locations) {
    checked.reserve(message.checked_locations->size());
    for (const std::int64_t id : *message.checked_locations) {
      auto location = location_name_lookup(client.own_game(), id);
      // One id that the own game does not know rejects the whole update, including its unrelated
      // fields.
      if (!location) return error_event(PV{PV::MissingLocation{id, client.own_game().name()}});
      checked.push_back(std::move(*location));
    }
  }
  std::vector<PlayerHandle> renamed;
  if (message.players) {
    for (protocol::NetworkPlayer& update : *message.players) {
      auto present = client.player(update.team, update.slot);
      if (!present) return error_event(std::move(present.error()));
      // An unchanged alias is skipped, so only players whose alias differs are replaced and
      // reported.
      if (update.alias == (*present)->alias) continue;
      // Players are shared as const, so a changed copy takes the old one's place. Handles given
      // out earlier keep showing the old alias. Only the alias is taken from the update.
      Player changed = **present;
      changed.alias = std::move(update.alias);
      renamed.push_back(std::make_shared<const Player>(std::move(changed)));
    }
  }

  // From here on nothing returns early. Most fields carry the value held before the update, since
  // the new one can be read from the client; the checked locations instead list what was added.
  Event::Updated updated;
  if (message.tags) {
    updated.fields.push_back({UpdatedField::Tags{std::exchange(A::tags(client), std::move(*message.tags))}});
  }
  if (message.permissions) {
    updated.fields.push_back(
        {UpdatedField::Permissions{std::exchange(A::permissions(client), *message.permissions)}});
  }
  if (message.hint_cost || message.location_check_points) {
    // Both old values are read before either is assigned, and both are reported even when the
    // update changes just one of them.
    updated.fields.push_back(
        {UpdatedField::HintCost{client.hint_cost_points(), client.location_check_points()}});
    if (message.hint_cost) A::hint_cost(client) = *message.hint_cost;
    if (message.location_check_points) A::location_check_points(client) = *message.location_check_points;
  }
  if (message.hint_points) {
    updated.fields.push_back(
        {UpdatedField::HintPoints{std::exchange(A::hint_points(client), *message.hint_points)}});
  }
  if (message.players) {
    UpdatedField::Players players;
    for (PlayerHandle& player : renamed) {
      const PlayerKey key{player->team, player->slot};
      // The exchange stores the new handle in the client and passes the old one to the event. If
      // no alias changed, the field is still reported, with an empty list.
      players.replaced.push_back(std::exchange(A::players(client)[key], std::move(player)));
    }
    updated.fields.push_back({std::move(players)});
  }
  if (message.checked_locations) {
    auto& server_checked = A::checked_locations(client);
    auto& locations = A::locations(client);
    // This set takes every id the server named, whereas the list below takes only those not yet
    // marked. If 10 is already marked and 11 is not, an update naming both reports only 11.
    for (const Location& location : checked) server_checked.insert(location.id);
    UpdatedField::CheckedLocations newly;
    for (Location& location : checked) {
      // A location the own game knows but the slot's list never held joins it as checked.
      auto [entry, inserted] = locations.try_emplace(location.id, true);
      // Once set, the flag also filters repeats: an id that occurs twice in one update is reported
      // once.
      if (inserted || !entry->second) {
        entry->second = true;
        newly.locations.push_back(std::move(location));
      }
    }
    // Skipped when every named location was already marked, as the map is then unchanged.
    if (!newly.locations.empty()) A::locations_changed(client);
    updated.fields.push_back({std::move(newly)});
  }
  return Event{std::move(updated)};
}

// The parts, then the kind's players and item, in the order the checks run; the first failure is
// the result.
std::expected<PrintMessage, ProtocolViolation> resolve_print(Client& client, protocol::NetworkPrint print) {
  namespace np = protocol::network_print;
  // The default team for item messages; a cheated item names its own team, which replaces this for
  // both player lookups.
  const std::uint32_t own_team = client.team();
  return std::visit(
      [&](auto&& event) -> std::expected<PrintMessage, ProtocolViolation> {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, np::ItemSend> || std::is_same_v<T, np::ItemCheat> ||
                      std::is_same_v<T, np::Hint>) {
          std::uint32_t team = own_team;
          if constexpr (std::is_same_v<T, np::ItemCheat>) team = event.team;
          auto sender = client.player(team, event.item.player);
          if (!sender) return std::unexpected(std::move(sender.error()));
          // Only the text data is moved out here; the item and the receiving slot are still read
          // from the event below.
          auto parts = resolve_text_parts(client, std::move(event.data));
          if (!parts) return std::unexpected(std::move(parts.error()));
          auto receiving = client.player(team, event.receiving);
          if (!receiving) return std::unexpected(std::move(receiving.error()));
          // The sender is no longer needed and is moved, while the receiver is passed without a
          // move because the message built below takes it.
          auto item = resolve_game_pair(client, event.item, std::move(*sender), *receiving);
          if (!item) return std::unexpected(std::move(item.error()));
          if constexpr (std::is_same_v<T, np::ItemSend>) {
            return PrintMessage{
                PrintMessage::ItemSend{std::move(*parts), std::move(*receiving), std::move(*item)}};
          } else if constexpr (std::is_same_v<T, np::ItemCheat>) {
            return PrintMessage{PrintMessage::ItemCheat{std::move(*parts), std::move(*receiving),
                                                        std::move(*item), event.team}};
          } else {
            return PrintMessage{
                PrintMessage::Hint{std::move(*parts), std::move(*receiving), std::move(*item), event.found}};
          }
        } else if constexpr (requires { event.slot; }) {
          // This branch is chosen by the presence of a slot member, so a new print kind with a
          // slot lands here by itself and must be added to the chain below.
          auto parts = resolve_text_parts(client, std::move(event.data));
          if (!parts) return std::unexpected(std::move(parts.error()));
          auto player = client.player(event.team, event.slot);
          if (!player) return std::unexpected(std::move(player.error()));
          if constexpr (std::is_same_v<T, np::Join>) {
            return PrintMessage{
                PrintMessage::Join{std::move(*parts), std::move(*player), std::move(event.tags)}};
          } else if constexpr (std::is_same_v<T, np::TagsChanged>) {
            return PrintMessage{
                PrintMessage::TagsChanged{std::move(*parts), std::move(*player), std::move(event.tags)}};
          } else if constexpr (std::is_same_v<T, np::Chat>) {
            return PrintMessage{
                PrintMessage::Chat{std::move(*parts), std::move(*player), std::move(event.message)}};
          } else if constexpr (std::is_same_v<T, np::Part>) {
            return PrintMessage{PrintMessage::Part{std::move(*parts), std::move(*player)}};
          } else if constexpr (std::is_same_v<T, np::Goal>) {
            return PrintMessage{PrintMessage::Goal{std::move(*parts), std::move(*player)}};
          } else if constexpr (std::is_same_v<T, np::Release>) {
            return PrintMessage{PrintMessage::Release{std::move(*parts), std::move(*player)}};
          } else {
            // Stops the build if a kind with a slot has no case above, instead of letting it pass
            // as a Collect.
            static_assert(std::is_same_v<T, np::Collect>);
            return PrintMessage{PrintMessage::Collect{std::move(*parts), std::move(*player)}};
          }
        } else {
          // These kinds name no player or item, so the text parts are all that can fail.
          auto parts = resolve_text_parts(client, std::move(event.data));
          if (!parts) return std::unexpected(std::move(parts.error()));
          if constexpr (std::is_same_v<T, np::ServerChat>) {
            return PrintMessage{PrintMessage::ServerChat{std::move(*parts), std::move(event.message)}};
          } else if constexpr (std::is_same_v<T, np::Countdown>) {
            return PrintMessage{PrintMessage::Countdown{std::move(*parts), event.countdown}};
          } else if constexpr (std::is_same_v<T, np::Tutorial>) {
            return PrintMessage{PrintMessage::Tutorial{std::move(*parts)}};
          } else if constexpr (std::is_same_v<T, np::CommandResult>) {
            return PrintMessage{PrintMessage::CommandResult{std::move(*parts)}};
          } else if constexpr (std::is_same_v<T, np::AdminCommandResult>) {
            return PrintMessage{PrintMessage::AdminCommandResult{std::move(*parts)}};
          } else {
            static_assert(std::is_same_v<T, np::Unknown>);
            return PrintMessage{PrintMessage::Unknown{std::move(*parts)}};
          }
        }
      },
      std::move(print));
}

// A bounce without death link data is passed on whole. For a death link, missing tags become an
// empty set, and the time is given both converted to the local clock and as the server sent it.
std::optional<Event> bounced(Client& client, protocol::Bounced bounce) {
  auto* death = std::get_if<protocol::DeathLink>(&bounce.data);
  if (death == nullptr) return Event{Event::Bounced{std::move(bounce)}};
  return Event{Event::DeathLink{std::move(death->source), std::move(death->cause),
                                std::move(bounce.tags).value_or(std::unordered_set<Name>{}),
                                std::move(bounce.games), std::move(bounce.slots),
                                server_to_local_time(client.server_time_offset(), death->time), death->time}};
}

// Gives the keys to the oldest waiting get. Nothing needs resolving, so the caller receives them
// as they came.
std::optional<Event> retrieved(Client& client, protocol::Retrieved message) {
  auto& pending = A::pending_gets(client);
  if (pending.empty()) return unrequested("Retrieved");
  ReplySender<RetrievedKeys> slot = std::move(pending.front());
  pending.pop_front();
  std::move(slot).deliver(std::move(message.keys));
  return std::nullopt;
}

// Reports a changed key. Without a slot the event has no player; a slot unknown in the client's
// team yields an error in place of the change.
std::optional<Event> set_reply(Client& client, protocol::SetReply message) {
  std::optional<PlayerHandle> player;
  if (message.slot) {
    auto found = client.player(client.team(), *message.slot);
    if (!found) return error_event(std::move(found.error()));
    player = std::move(*found);
  }
  return Event{Event::KeyChanged{std::move(message.key), std::move(message.value),
                                 std::move(message.original_value), std::move(player)}};
}

}  // namespace

// Returns no event when the message only answered a waiting request or led to a Sync. The caller
// must go on with the next message in that case.
std::optional<Event> handle_server_message(Client& client, protocol::ServerMessage message) {
  const std::string_view kind = protocol::command_name(message);
  return std::visit(
      [&](auto&& payload) -> std::optional<Event> {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, protocol::ReceivedItems>) {
          return received_items(client, std::move(payload));
        } else if constexpr (std::is_same_v<T, protocol::LocationInfo>) {
          return location_info(client, std::move(payload));
        } else if constexpr (std::is_same_v<T, protocol::RoomUpdate>) {
          return room_update(client, std::move(payload));
        } else if constexpr (std::is_same_v<T, protocol::PlainPrint>) {
          // Plain text has no parts of its own, so it is wrapped as a single text part and
          // reported as a print of unknown kind.
          PrintMessage::Parts parts;
          parts.push_back(TextPart{TextPart::Text{std::move(payload.text)}});
          return Event{Event::Print{PrintMessage{PrintMessage::Unknown{std::move(parts)}}}};
        } else if constexpr (std::is_same_v<T, protocol::NetworkPrint>) {
          auto print = resolve_print(client, std::move(payload));
          if (!print) return error_event(std::move(print.error()));
          return Event{Event::Print{std::move(*print)}};
        } else if constexpr (std::is_same_v<T, protocol::Bounced>) {
          return bounced(client, std::move(payload));
        } else if constexpr (std::is_same_v<T, protocol::InvalidPacket>) {
          return error_event(ClientError::InvalidPacket{std::move(payload.text)});
        } else if constexpr (std::is_same_v<T, protocol::Retrieved>) {
          return retrieved(client, std::move(payload));
        } else if constexpr (std::is_same_v<T, protocol::SetReply>) {
          return set_reply(client, std::move(payload));
        } else {
          // RoomInfo, ConnectionRefused, Connected and DataPackage belong to the connect sequence.
          return unrequested(kind);
        }
      },
      std::move(message));
}

// An InvalidPacket is reported with the server's own text, which says more than a mere mismatch of
// names; any other message gives the command received and the one expected.
ClientError unexpected_response(protocol::ServerMessage message, std::string_view expected) {
  if (auto* invalid = std::get_if<protocol::InvalidPacket>(&message)) {
    return ClientError::InvalidPacket{std::move(invalid->text)};
  }
  return PV{PV::UnexpectedResponse{std::string(protocol::command_name(message)), std::string(expected)}};
}

}  // namespace archipelago
