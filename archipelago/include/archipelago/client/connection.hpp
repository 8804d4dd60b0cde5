#pragma once
// The connection to one Archipelago server, as the session holds it: connecting (the connect
// sequence is running), connected (it holds the Client) or disconnected (it holds the error that
// ended it). update_connection, called once per worker step, advances it and returns what happened
// as events, in order.
//
// The connect sequence: open the socket ("wss://" then "ws://" for an address without a scheme),
// await "RoomInfo", take the room's data packages from the cache and ask the server for the rest,
// send Connect, await "Connected" or "ConnectionRefused", and build the Client. It is a coroutine on
// the io_context given to begin_connect; it moves only when the connection is updated, which polls
// that context once, and it never blocks the polling thread (file work runs on a blocking pool and
// is noticed at a later poll). The io_context must outlive the connection.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/error.hpp"
#include "archipelago/name.hpp"

namespace boost::asio {
class io_context;
}

namespace archipelago {

// What the caller gives for one connection.
struct ConnectionOptions {
  // The room's password, sent in Connect.
  std::optional<std::string> password;
  // The cache root; absent means default_cache_root() (cache/data_package_cache.hpp).
  std::optional<std::filesystem::path> cache_dir;
  // The client's tags, sent in Connect. Without a game they must hold "HintGame", "Tracker", or
  // "TextOnly".
  std::unordered_set<Name> tags;
  // The first TLS attempt's configuration; absent means the shared one of the compiled-in roots.
  std::shared_ptr<boost::asio::ssl::context> tls_config;
  // The two inputs of Connect's items_handling.
  std::optional<bool> receive_items;
  bool receive_starting_inventory = false;
  // The socket's limits (each connect stage, the idle pings), and how long each awaited answer of
  // the sequence ("RoomInfo", "DataPackage", "Connected") may go without a byte of it arriving:
  // a large package over a slow link keeps arriving, a server that has stopped does not.
  SocketTimeouts timeouts;
  std::chrono::milliseconds answer_timeout = std::chrono::seconds(30);
};

// Connect's items_handling:
//
//   receive_items   receive_starting_inventory   items_handling
//   absent          off or on                    0
//   off             off                          0
//   off             on                           5
//   on              off                          3
//   on              on                           7
//
// 3 asks for the items of other worlds and of the own world, 4 adds the starting inventory.
std::uint8_t items_handling(const ConnectionOptions& options) noexcept;

// The running connect sequence. Dropping it abandons the sequence: its operations are cancelled and
// the cancelled ones run at once (unless dropped from inside its context), so that its socket is
// closed before the drop returns. A name resolution under way is left to finish; it opens nothing.
class ConnectTask {
 public:
  struct State;

  explicit ConnectTask(std::shared_ptr<State> state) noexcept;
  ConnectTask(ConnectTask&&) noexcept;
  ConnectTask& operator=(ConnectTask&&) noexcept;
  ~ConnectTask();

 private:
  friend std::optional<std::expected<Client, ClientError>> poll_connect(ConnectTask& task);
  std::shared_ptr<State> state_;
};

class Connection {
 public:
  struct Connecting {
    ConnectTask task;
  };
  struct Connected {
    Client client;
  };
  struct Disconnected {
    ClientError error;
  };
  enum class Kind : std::uint8_t { Connecting, Connected, Disconnected };
  // Alternatives in the order of Kind.
  using State = std::variant<Connecting, Connected, Disconnected>;

  explicit Connection(State state) noexcept : state_(std::move(state)) {}
  // A connection ended by `error` (the core's disconnect stores ClientDisconnected).
  explicit Connection(ClientError error) noexcept : state_(Disconnected{std::move(error)}) {}

  Kind kind() const noexcept { return static_cast<Kind>(state_.index()); }
  State& state() noexcept { return state_; }
  const State& state() const noexcept { return state_; }

  // The client while connected, else null.
  Client* client() noexcept;
  const Client* client() const noexcept;
  // The error that ended the connection while disconnected, else null.
  const ClientError* error() const noexcept;

 private:
  State state_;
};

// A connection in the connecting state: the connect sequence for the slot (and game) at the address,
// on `io`. The names are interned; nothing happens on the network until the first update.
Connection begin_connect(boost::asio::io_context& io, std::string address, std::string slot,
                         std::optional<std::string> game, ConnectionOptions options);

// Advances the sequence by one poll of its context. Nullopt while it is pending; afterwards the
// Client or the error that ended it, once (the task is spent).
std::optional<std::expected<Client, ClientError>> poll_connect(ConnectTask& task);

// The sequence itself, for a caller that runs it on a context of its own.
boost::asio::awaitable<std::expected<Client, ClientError>> connect_client(std::string address, Name slot,
                                                                          std::optional<Name> game,
                                                                          ConnectionOptions options);

// One update; never waits.
//   Connecting: polls the sequence once. Pending gives nothing. A failure gives one Error event holding
//   Elsewhere, and the connection holds the full error. A Client gives Connected, then the events of
//   an update of the connected state at once (messages that came right behind "Connected").
//   Connected: reads every frame that has arrived and hands each queued entry, in order, to the
//   dispatch (an error entry is an Error event). When the last event is an Error of a kind that ends
//   a connection (WebSocket, Io, ConnectionRefused, Lookup, Serialize, ClientDisconnected,
//   Elsewhere), the connection holds that error and the event holds Elsewhere. Only the last event
//   counts: an earlier fatal error leaves the connection connected until a later update.
//   Disconnected: gives nothing.
std::vector<Event> update_connection(Connection& connection);

// Whether an error of this kind ends a connected connection.
bool is_fatal(const ClientError& error) noexcept;

}  // namespace archipelago
