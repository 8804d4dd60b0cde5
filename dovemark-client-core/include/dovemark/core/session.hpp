#pragma once
// The game-independent session with one slot of one Archipelago server. It owns the connection,
// reconnects after a failure, keeps the item history authoritative with the item-history fence (a
// Sync, then a Get with no keys whose empty answer arrives after the history), pairs the
// authenticated session with the game's save, and reports the game's progress to the server.
//
// The edition drives it: one step per worker step, and the user's connection commands through
// disconnect, say, reconfigure and reconnect. What the game side provides during a step comes from
// the edition's adapter, any type that meets SessionAdapter below: a `history_ready` flag that the
// step writes, and four functions found next to the adapter type,
//   adapter_status(const A&) -> AdapterStatus
//   check_slot_manifest(const A&, const json::Value& slot_data) -> std::expected<void, std::string>
//   send_pair(A&, const SessionIdentity&, const json::Value& slot_data)
//       -> std::expected<SaveIdentity, std::string>
//   send_tick(A&, archipelago::Client&, std::span<const archipelago::Event>)
//       -> std::expected<void, std::string>
//
// Everything runs on the worker thread. The connection's I/O runs on the io_context given at
// construction, which must outlive the session (the worker context owns both, context first).

#include <chrono>
#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/client/reply.hpp"
#include "archipelago/json/value.hpp"
#include "dovemark/core/delivery.hpp"
#include "dovemark/core/detail/session.hpp"
#include "dovemark/core/session_settings.hpp"

namespace boost::asio {
class io_context;
}

namespace archipelago {
class Connection;
struct ConnectionOptions;
}  // namespace archipelago

namespace dovemark::core {

using SessionClock = std::chrono::steady_clock;

// The receiving end of the reply slot of the fence's Get.
using ItemHistoryFence = archipelago::ReplyReceiver<archipelago::RetrievedKeys>;

// The report of a step that went through.
struct StepReport {
  // Every event of this step's connection update, in order.
  std::vector<archipelago::Event> events;
  // Why the session is in the state it is in; shown as the delivery detail.
  std::optional<std::string> note;
  // The connection is live, the session is paired, and the step reached the progress report.
  bool connected = false;
};

// A failed step is a text; its events are dropped.
using StepOutcome = std::expected<StepReport, std::string>;

inline constexpr std::string_view awaiting_history_note =
    "awaiting full indexed item history; native progress reporting active";

template <class A>
concept SessionAdapter = requires(A& adapter, const A& view, archipelago::Client& client,
                                  const archipelago::json::Value& slot_data, const SessionIdentity& identity,
                                  std::span<const archipelago::Event> events) {
  adapter.history_ready = true;
  { adapter_status(view) } -> std::convertible_to<AdapterStatus>;
  { check_slot_manifest(view, slot_data) } -> std::convertible_to<std::expected<void, std::string>>;
  {
    send_pair(adapter, identity, slot_data)
    } -> std::convertible_to<std::expected<SaveIdentity, std::string>>;
  { send_tick(adapter, client, events) } -> std::convertible_to<std::expected<void, std::string>>;
};

class ApSession {
 public:
  // Opens the first connection at once; nothing reaches the network until the first step.
  ApSession(SessionSettings settings, SessionClock::time_point now, boost::asio::io_context& io);
  ApSession(ApSession&&) noexcept;
  ApSession& operator=(ApSession&&) noexcept;
  ~ApSession();

  // One step: reconnect when due, update the connection, keep the fence, pair, tick the game,
  // check the adapter's status and report progress when due.
  template <SessionAdapter A>
  StepOutcome step(SessionClock::time_point now, A& adapter) {
    detail::AdapterHooksFor<A> hooks(adapter);
    return step_with(now, hooks);
  }

  // Stops the session: no automatic reconnect until reconnect or reconfigure. The connection is
  // replaced by a disconnected one holding ClientDisconnected; the journal stays.
  void disconnect();
  // A chat message, only while connected ("not connected" otherwise).
  std::expected<void, std::string> say(std::string text);
  // New server, slot and password (the other settings stay), then reconnect.
  void reconfigure(std::string server, std::string slot, std::optional<std::string> password,
                   SessionClock::time_point now);
  // Opens a new connection at once and enables the session; the journal stays.
  void reconnect(SessionClock::time_point now);

  const SessionSettings& settings() const noexcept;
  const archipelago::Connection& connection() const noexcept;
  // The connected client, or null while connecting or disconnected.
  archipelago::Client* client() noexcept;
  const archipelago::Client* client() const noexcept;
  const std::optional<DeliveryJournal>& journal() const noexcept;
  SessionClock::time_point reconnect_at() const noexcept;
  SessionClock::time_point report_at() const noexcept;
  bool fence_pending() const noexcept;
  bool paired() const noexcept;
  bool history_ready() const noexcept;
  bool enabled() const noexcept;

 private:
  StepOutcome step_with(SessionClock::time_point now, detail::AdapterHooks& adapter);

  struct State;
  std::unique_ptr<State> state_;
};

// The options of every connection the session opens, made fresh from the settings: the password, the
// default cache, no tags, the default TLS configuration, the settings' receive flag and the starting
// inventory (items_handling 7 with the receive flag on).
archipelago::ConnectionOptions connection_options(const SessionSettings& settings);

// A connection in the connecting state for the slot (and game) at the address.
archipelago::Connection open_connection(boost::asio::io_context& io, std::string address, std::string slot,
                                        std::optional<std::string> game,
                                        archipelago::ConnectionOptions options);

// The adapter's status checked against the journal (see checked_adapter_status in delivery.hpp).
template <SessionAdapter A>
std::expected<AdapterStatus, DeliveryError> checked_adapter_status(const DeliveryJournal& journal,
                                                                   const A& adapter) {
  return checked_adapter_status(journal, adapter_status(adapter));
}

// Sends the game's checks that the server has not listed as checked (ascending, again at every
// report until a "RoomUpdate" lists them) and, while the goal is reached, StatusUpdate 30.
std::expected<void, std::string> send_progress_report(archipelago::Client& client,
                                                      const AdapterStatus& status);

}  // namespace dovemark::core
