/*
 * Drives one Archipelago connection in repeated steps that reopen it after a delay, establish that
 * the item history is complete, pair the game's save with the server session, run the game adapter
 * and report progress. step_with does this in a fixed order, and a stage that fails returns early,
 * so the later ones can rely on the earlier. The state is split by lifetime: pairing, history and
 * fence belong to one connection and are forgotten with it, while settings and the delivery
 * journal outlive it. The journal thereby ties later connections to the save that was paired
 * first.
 */
#include "dovemark/core/session.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "archipelago/client/connection.hpp"
#include "archipelago/client/requests.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/protocol/client_message.hpp"

namespace dovemark::core {

namespace ap = archipelago;

namespace {

constexpr std::string_view not_connected_text = "not connected";

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

bool is_event(const ap::Event& event, ap::Event::Kind kind) noexcept {
  return event.kind() == kind;
}

bool any_event(std::span<const ap::Event> events, ap::Event::Kind kind) noexcept {
  return std::ranges::any_of(events, [kind](const ap::Event& e) { return is_event(e, kind); });
}

// The result points into the given events, so it must not be used after they are moved or
// destroyed.
const ap::ClientError* first_error(std::span<const ap::Event> events) noexcept {
  for (const ap::Event& event : events) {
    if (const auto* error = std::get_if<ap::Event::Error>(&event.value)) return &error->error;
  }
  return nullptr;
}

// ReceivedItems carries the position of its first item in the slot's item list, so index 0 means
// the list is sent from its start and nothing before it is missing.
bool brings_whole_history(std::span<const ap::Event> events) noexcept {
  return std::ranges::any_of(events, [](const ap::Event& e) {
    const auto* received = std::get_if<ap::Event::ReceivedItems>(&e.value);
    return received && received->index == 0;
  });
}

}  // namespace

struct ApSession::State {
  State(SessionSettings s, SessionClock::time_point now, boost::asio::io_context& context)
      : io(&context),
        settings(std::move(s)),
        connection(open_connection(*io, settings.server, settings.slot, settings.game,
                                   connection_options(settings))),
        reconnect_at(now),
        report_at(now) {}

  ap::Connection open() {
    return open_connection(*io, settings.server, settings.slot, settings.game, connection_options(settings));
  }

  // Forgets everything that belonged to the current connection's server session.
  void forget_connection_session() {
    // All three go together: a fence left over from the old connection would be polled for an
    // answer that says nothing about the new one.
    paired = false;
    history_ready = false;
    fence.reset();
  }

  // Not owned, and must outlive this object because the connection runs on it. It and settings are
  // declared before connection, whose initializer reads both.
  boost::asio::io_context* io;
  SessionSettings settings;
  ap::Connection connection;
  // Filled by the first successful pairing and kept through disconnect, reconnect and reconfigure,
  // so that a later pairing can be compared with it.
  std::optional<DeliveryJournal> journal;
  SessionClock::time_point reconnect_at;
  SessionClock::time_point report_at;
  // Present from the Get request until the history is known to be complete, an error event arrives
  // or the connection is forgotten.
  std::optional<ItemHistoryFence> fence;
  // When true, journal holds a value; step_with dereferences the journal relying on this.
  bool paired = false;
  bool history_ready = false;
  bool enabled = true;
};

ApSession::ApSession(SessionSettings settings, SessionClock::time_point now, boost::asio::io_context& io)
    : state_(std::make_unique<State>(std::move(settings), now, io)) {}
ApSession::ApSession(ApSession&&) noexcept = default;
ApSession& ApSession::operator=(ApSession&&) noexcept = default;
ApSession::~ApSession() = default;

const SessionSettings& ApSession::settings() const noexcept {
  return state_->settings;
}
const ap::Connection& ApSession::connection() const noexcept {
  return state_->connection;
}
ap::Client* ApSession::client() noexcept {
  return state_->connection.client();
}
const ap::Client* ApSession::client() const noexcept {
  return state_->connection.client();
}
const std::optional<DeliveryJournal>& ApSession::journal() const noexcept {
  return state_->journal;
}
SessionClock::time_point ApSession::reconnect_at() const noexcept {
  return state_->reconnect_at;
}
SessionClock::time_point ApSession::report_at() const noexcept {
  return state_->report_at;
}
bool ApSession::fence_pending() const noexcept {
  return state_->fence.has_value();
}
bool ApSession::paired() const noexcept {
  return state_->paired;
}
bool ApSession::history_ready() const noexcept {
  return state_->history_ready;
}
bool ApSession::enabled() const noexcept {
  return state_->enabled;
}

// Clearing enabled keeps step_with from reopening the connection, which now holds an error.
// Settings and journal stay, so reconnect can resume with them.
void ApSession::disconnect() {
  State& s = *state_;
  s.enabled = false;
  s.forget_connection_session();
  s.connection = ap::Connection(ap::ClientError(ap::ClientError::ClientDisconnected{}));
}

std::expected<void, std::string> ApSession::say(std::string text) {
  ap::Client* client = this->client();
  if (!client) return failure(std::string(not_connected_text));
  if (auto sent = ap::socket_send(client->socket(), ap::protocol::Say{std::move(text)}); !sent)
    return failure(sent.error().message());
  return {};
}

// Replaces the login details alone; game, receive_items and both intervals stay. The new
// connection is opened at once, without waiting for reconnect_at.
void ApSession::reconfigure(std::string server, std::string slot, std::optional<std::string> password,
                            SessionClock::time_point now) {
  SessionSettings& settings = state_->settings;
  settings.server = std::move(server);
  settings.slot = std::move(slot);
  settings.password = std::move(password);
  reconnect(now);
}

void ApSession::reconnect(SessionClock::time_point now) {
  State& s = *state_;
  s.enabled = true;
  s.connection = s.open();
  s.forget_connection_session();
  // If this attempt fails before any step reports the error, the next one still keeps its distance
  // from it.
  s.reconnect_at = now + s.settings.reconnect_delay;
}

// Errors found after the connection is up are returned as text and leave the connection open. When
// pairing fails, paired stays false, so the next step that gets this far tries again.
StepOutcome ApSession::step_with(SessionClock::time_point now, detail::AdapterHooks& adapter) {
  State& s = *state_;

  // Preparation: the game hears of a complete history only through a live, paired session.
  if (!(s.enabled && s.paired && s.connection.client())) adapter.set_history_ready(false);
  if (!s.enabled) return StepReport{};
  // With the default delay of 2000 ms, an error seen at 10000 sets reconnect_at to 12000: a step
  // at 11950 leaves the ended connection alone, and one at 12000 opens a new one.
  if (s.connection.kind() == ap::Connection::Kind::Disconnected && now >= s.reconnect_at) {
    s.connection = s.open();
    s.forget_connection_session();
    s.reconnect_at = now + s.settings.reconnect_delay;
  }

  std::vector<ap::Event> events = ap::update_connection(s.connection);
  // Runs before the fence is considered, so a history arriving in the same batch as Connected
  // needs no fence.
  if (brings_whole_history(events)) s.history_ready = true;

  if (const ap::ClientError* ended = s.connection.error()) {
    s.forget_connection_session();
    adapter.set_history_ready(false);
    // Only a failure reported in this update delays the next attempt; an old one has already.
    if (any_event(events, ap::Event::Kind::Error)) s.reconnect_at = now + s.settings.reconnect_delay;
    return StepReport{std::move(events), ended->message(), false};
  }
  ap::Client* connected = s.connection.client();
  if (!connected) return StepReport{std::move(events), std::nullopt, false};
  ap::Client& client = *connected;

  // Fence start: the Get goes out after the Sync, so its empty answer follows the history.
  if (!s.history_ready && any_event(events, ap::Event::Kind::Connected)) {
    if (auto sent = ap::socket_send(client.socket(), ap::protocol::Sync{}); !sent)
      return failure(sent.error().message());
    s.fence = ap::send_get_request(client);
  }

  // Fence check.
  if (s.fence) {
    // Any error event while the fence is pending voids it, because the empty answer could then no
    // longer prove that the Sync was served.
    if (const ap::ClientError* error = first_error(events)) {
      s.history_ready = false;
      s.fence.reset();
      adapter.set_history_ready(false);
      return failure(
          fmt::format("cannot establish item history after AP protocol error: {}", error->message()));
    }
    if (!s.history_ready) {
      // A result that is neither cancelled nor a reply means the answer is still on its way; the
      // step goes on and polls again next time.
      auto polled = s.fence->poll();
      if (std::holds_alternative<ap::reply::Cancelled>(polled))
        return failure("item history fence response was cancelled");
      if (auto* reply = std::get_if<std::expected<ap::RetrievedKeys, ap::ClientError>>(&polled)) {
        if (!*reply) return failure(fmt::format("item history fence failed: {}", reply->error().message()));
        // An answer with keys in it cannot be accepted as the empty one the fence waits for.
        if (!(*reply)->empty()) return failure("item history fence returned unexpected keys");
        s.history_ready = true;
      }
    }
    if (s.history_ready) s.fence.reset();
  }

  // Pairing, once per connection.
  if (!s.paired) {
    // The slot data is checked before pair, so a slot the adapter refuses does not reach the
    // game's save.
    if (auto matches = adapter.check_manifest(client.slot_data()); !matches)
      return failure(std::move(matches.error()));
    const ap::PlayerHandle own = ap::own_player(client);
    const SessionIdentity identity{std::string(own->game), client.seed_name(), own->team, own->slot};
    auto save = adapter.pair(identity, client.slot_data());
    if (!save) return failure(std::move(save.error()));
    // The adapter's answer is compared with the identity built from the server's data, not taken
    // on its word.
    if (!save_matches_session(*save, identity))
      return failure("game paired save with a different Archipelago session or empty save identity");
    if (!s.journal) {
      s.journal = DeliveryJournal{*save};
    } else if (s.journal->session != *save) {
      return failure("reconnect session differs from active delivery journal");
    }
    // Set after every check has passed. Making report_at due now lets this same step send the
    // first report.
    s.paired = true;
    s.report_at = now;
  }

  // Told before tick, so the adapter handles this step's events knowing whether the history is
  // complete.
  adapter.set_history_ready(s.history_ready);
  if (auto ticked = adapter.tick(client, events); !ticked) return failure(std::move(ticked.error()));

  auto status = checked_adapter_status(*s.journal, adapter.status());
  if (!status) return failure(std::string(status.error().message()));

  // At the default 200 ms, steps 50 ms apart report about every fourth time. A failed send leaves
  // report_at alone, so the next step that gets here tries again.
  if (now >= s.report_at) {
    if (auto reported = send_progress_report(client, *status); !reported)
      return failure(std::move(reported.error()));
    s.report_at = now + s.settings.report_interval;
  }

  std::optional<std::string> note;
  // An incomplete history does not stop the step: the adapter has ticked and progress was handled,
  // and the note tells the caller what is awaited.
  if (!s.history_ready) note = std::string(awaiting_history_note);
  return StepReport{std::move(events), std::move(note), true};
}

ap::ConnectionOptions connection_options(const SessionSettings& settings) {
  ap::ConnectionOptions options;
  options.password = settings.password;
  options.receive_items = settings.receive_items;
  // Asked for whatever receive_items says, even when that is absent.
  options.receive_starting_inventory = true;
  return options;
}

ap::Connection open_connection(boost::asio::io_context& io, std::string address, std::string slot,
                               std::optional<std::string> game, ap::ConnectionOptions options) {
  return ap::begin_connect(io, std::move(address), std::move(slot), std::move(game), std::move(options));
}

// Keeps no record of its own: new checks are found by comparing with the client's list, and the
// goal status is sent on each call while the goal is reached. A withheld value is skipped and is
// not a failure.
std::expected<void, std::string> send_progress_report(ap::Client& client, const AdapterStatus& status) {
  if (status.checked) {
    const std::set<std::int64_t>& reported = client.checked_locations();
    std::vector<std::int64_t> fresh;
    // Both inputs must be in ascending order. Checked 3, 5, 9 against reported 3, 9 leaves 5 to
    // send.
    std::ranges::set_difference(*status.checked, reported, std::back_inserter(fresh));
    if (!fresh.empty()) {
      if (auto sent = ap::send_location_checks(client, std::move(fresh)); !sent)
        return failure(sent.error().message());
    }
  }
  // The first test asks whether a value is present, the second whether the goal is reached.
  if (status.goal_reached && *status.goal_reached) {
    if (auto sent =
            ap::socket_send(client.socket(), ap::protocol::StatusUpdate{ap::protocol::SlotStatus::Goal});
        !sent)
      return failure(sent.error().message());
  }
  return {};
}

}  // namespace dovemark::core
