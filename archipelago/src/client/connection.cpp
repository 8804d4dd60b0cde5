#include "archipelago/client/connection.hpp"

// GCC 12, optimising, takes Asio's coroutine frame allocator (its operator new and delete are a
// matched pair of its own) for a mismatch once the sequence's frame is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/cache/data_package_cache.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/logging.hpp"
#include "runtime/blocking.hpp"
#include "runtime/step.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

const std::shared_ptr<spdlog::logger>& log() {
  static const std::shared_ptr<spdlog::logger> logger = logging::logger("archipelago::client");
  return logger;
}

using ConnectResult = std::expected<Client, ClientError>;

// The address rule: an address with a ws or wss scheme is used as it stands; any other is tried as
// wss, then, when that fails inside the WebSocket client, as ws. When both fail the first error
// stands: a server that is down shows the error of the attempt the user most likely meant.
asio::awaitable<std::expected<Socket, ClientError>> open_socket(std::string address,
                                                                std::shared_ptr<asio::ssl::context> tls,
                                                                SocketTimeouts timeouts) {
  if (address.starts_with("ws://") || address.starts_with("wss://")) {
    co_return co_await socket_connect(std::move(address), std::move(tls), timeouts);
  }
  auto first = co_await socket_connect("wss://" + address, tls, timeouts);
  if (first || first.error().kind() != ClientError::Kind::WebSocket) co_return first;
  auto second = co_await socket_connect("ws://" + address, std::move(tls), timeouts);
  if (second) co_return second;
  co_return first;
}

// The next entry, or the error that the server sent nothing of the awaited answer for `limit`.
asio::awaitable<SocketEntry> await_answer(Socket& socket, std::string_view awaited,
                                          std::chrono::milliseconds limit) {
  auto entry = co_await socket_recv_within(socket, limit);
  if (entry) co_return std::move(*entry);
  co_return ClientError(
      WebSocketError{WebSocketError::Kind::Io, fmt::format("timed out awaiting {}", awaited)});
}

// The directory of the cache files, or none when there is no cache location: then every package is
// asked for and nothing is stored.
std::optional<fs::path> package_directory(const ConnectionOptions& options) {
  if (options.cache_dir) return data_package_dir(*options.cache_dir);
  auto root = default_cache_root();
  if (!root) {
    logging::logger("archipelago::cache")->error("No data-package cache: {}", root.error().message());
    return std::nullopt;
  }
  return data_package_dir(*root);
}

// The tables are built in parts of about as many names each, one per thread of the pool, so that a
// room of many games waits for a part of the work only. Each job owns its packages: a sequence
// dropped meanwhile leaves it nothing to touch.
constexpr std::size_t table_parts = 2;

std::array<std::future<GameMap>, table_parts> start_game_tables(DataPackages packages) {
  std::array<DataPackages, table_parts> parts;
  std::array<std::size_t, table_parts> names{};
  while (!packages.empty()) {
    auto node = packages.extract(packages.begin());
    const std::size_t at = static_cast<std::size_t>(std::ranges::min_element(names) - names.begin());
    names[at] += node.mapped().item_name_to_id.size() + node.mapped().location_name_to_id.size();
    parts[at].insert(std::move(node));
  }
  std::array<std::future<GameMap>, table_parts> jobs;
  for (std::size_t at = 0; at < table_parts; ++at) {
    auto build = [part = std::move(parts[at])]() mutable {
      GameMap games;
      extend_game_lookups(games, std::move(part));
      return games;
    };
    jobs[at] = runtime::start_blocking(std::move(build));
  }
  return jobs;
}

std::vector<Event> update_connected(Connection& connection) {
  Client& client = std::get<Connection::Connected>(connection.state()).client;
  socket_receive(client.socket());
  std::deque<SocketEntry> entries = client.socket().take_incoming();
  std::vector<Event> events;
  events.reserve(entries.size());
  for (SocketEntry& entry : entries) {
    if (auto* error = std::get_if<ClientError>(&entry)) {
      events.push_back(Event{Event::Error{std::move(*error)}});
    } else if (auto event =
                   handle_server_message(client, std::move(std::get<protocol::ServerMessage>(entry)))) {
      events.push_back(std::move(*event));
    }
  }
  if (events.empty()) return events;
  auto* last = std::get_if<Event::Error>(&events.back().value);
  if (last != nullptr && is_fatal(last->error)) {
    ClientError full = std::exchange(last->error, ClientError::Elsewhere{});
    connection.state() = Connection::Disconnected{std::move(full)};
  }
  return events;
}

}  // namespace

std::uint8_t items_handling(const ConnectionOptions& options) noexcept {
  if (!options.receive_items) return 0;
  std::uint8_t flags = 0;
  if (*options.receive_items) flags |= 3;
  if (options.receive_starting_inventory) flags |= 5;
  return flags;
}

bool is_fatal(const ClientError& error) noexcept {
  switch (error.kind()) {
    case ClientError::Kind::WebSocket:
    case ClientError::Kind::Io:
    case ClientError::Kind::ConnectionRefused:
    case ClientError::Kind::Lookup:
    case ClientError::Kind::Serialize:
    case ClientError::Kind::ClientDisconnected:
    case ClientError::Kind::Elsewhere:
      return true;
    case ClientError::Kind::InvalidPacket:
    case ClientError::Kind::ProtocolViolation:
      return false;
  }
  return true;
}

// Shared by the task handle and the sequence's completion, which may outlive the handle.
struct ConnectTask::State {
  explicit State(asio::io_context& context) : io(&context) {}
  asio::io_context* io;
  asio::cancellation_signal cancel;
  std::optional<ConnectResult> result;
};

ConnectTask::ConnectTask(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
ConnectTask::ConnectTask(ConnectTask&&) noexcept = default;
ConnectTask& ConnectTask::operator=(ConnectTask&& other) noexcept {
  if (this != &other) {
    ConnectTask dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}
ConnectTask::~ConnectTask() {
  if (!state_ || state_->result) return;
  state_->cancel.emit(asio::cancellation_type::terminal);
  // The cancelled waits complete at once; running them now unwinds the sequence, which closes its
  // socket, instead of at a next poll that may never come (nothing polls after a disconnect).
  asio::io_context& io = *state_->io;
  if (io.get_executor().running_in_this_thread()) return;
  if (io.stopped()) io.restart();
  while (!state_->result && io.poll_one() > 0) {
  }
}

Client* Connection::client() noexcept {
  auto* connected = std::get_if<Connected>(&state_);
  return connected ? &connected->client : nullptr;
}
const Client* Connection::client() const noexcept {
  const auto* connected = std::get_if<Connected>(&state_);
  return connected ? &connected->client : nullptr;
}
const ClientError* Connection::error() const noexcept {
  const auto* disconnected = std::get_if<Disconnected>(&state_);
  return disconnected ? &disconnected->error : nullptr;
}

namespace {

asio::awaitable<void> run_sequence(std::shared_ptr<ConnectTask::State> state, std::string address, Name slot,
                                   std::optional<Name> game, ConnectionOptions options) {
  ConnectResult result =
      co_await connect_client(std::move(address), std::move(slot), std::move(game), std::move(options));
  state->result.emplace(std::move(result));
}

}  // namespace

Connection begin_connect(asio::io_context& io, std::string address, std::string slot,
                         std::optional<std::string> game, ConnectionOptions options) {
  auto state = std::make_shared<ConnectTask::State>(io);
  std::optional<Name> game_name;
  if (game) game_name.emplace(std::move(*game));
  // Spawning only queues the sequence's start; it runs when the context is polled.
  asio::co_spawn(io,
                 run_sequence(state, std::move(address), Name(std::move(slot)), std::move(game_name),
                              std::move(options)),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr failure) {
                   if (!failure || state->result) return;
                   // An abandoned sequence unwinds by exception; any other exception ends it too.
                   std::string text = "the connect sequence failed";
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     text = e.what();
                   } catch (...) {
                   }
                   state->result.emplace(std::unexpected(ClientError(
                       IoError{boost::system::errc::make_error_code(boost::system::errc::operation_canceled),
                               std::move(text)})));
                 }));
  return Connection(Connection::Connecting{ConnectTask(std::move(state))});
}

std::optional<ConnectResult> poll_connect(ConnectTask& task) {
  if (!task.state_) {
    return ConnectResult(
        std::unexpected(ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}})));
  }
  ConnectTask::State& state = *task.state_;
  // While the sequence runs, the step waits a little for what is about to arrive or end, instead
  // of noticing it one step later.
  if (!state.result) runtime::poll_step_until(*state.io, [&state] { return state.result.has_value(); });
  if (!state.result) return std::nullopt;
  ConnectResult result = std::move(*state.result);
  task.state_.reset();
  return result;
}

asio::awaitable<ConnectResult> connect_client(std::string address, Name slot, std::optional<Name> game,
                                              ConnectionOptions options) {
  // The tag rule, before any I/O: a client without a game must say that it plays none.
  if (!game) {
    const bool gameless = std::ranges::any_of(options.tags, [](const Name& tag) {
      return tag == std::string_view("HintGame") || tag == std::string_view("Tracker") ||
             tag == std::string_view("TextOnly");
    });
    if (!gameless) {
      co_return std::unexpected(ClientError(LookupError{
          LookupError::MissingGameTag{std::vector<Name>(options.tags.begin(), options.tags.end())}}));
    }
  }

  auto opened = co_await open_socket(std::move(address), options.tls_config, options.timeouts);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  Socket socket = std::move(*opened);

  log()->debug("Awaiting RoomInfo...");
  SocketEntry entry = co_await await_answer(socket, "RoomInfo", options.answer_timeout);
  if (auto* error = std::get_if<ClientError>(&entry)) co_return std::unexpected(std::move(*error));
  auto& first = std::get<protocol::ServerMessage>(entry);
  if (!std::holds_alternative<protocol::RoomInfo>(first)) {
    co_return std::unexpected(unexpected_response(std::move(first), "RoomInfo"));
  }
  protocol::RoomInfo room = std::get<protocol::RoomInfo>(std::move(first));

  // How far the local clock is ahead of the server's.
  const ServerTimeOffset offset = SignedDuration::between(std::chrono::system_clock::now(), room.time);

  log()->debug("Loading Cached DataPackages...");
  const std::optional<fs::path> directory = package_directory(options);
  DataPackages packages;
  if (directory) packages = co_await load_cached_data_packages(*directory, room.datapackage_checksums);
  std::vector<std::string> missing = missing_games(room.datapackage_checksums, packages);

  if (!missing.empty()) {
    log()->debug("Awaiting DataPackage...");
    if (auto sent = socket_send(socket, protocol::GetDataPackage{std::move(missing)}); !sent) {
      co_return std::unexpected(std::move(sent.error()));
    }
    SocketEntry answer = co_await await_answer(socket, "DataPackage", options.answer_timeout);
    if (auto* error = std::get_if<ClientError>(&answer)) co_return std::unexpected(std::move(*error));
    auto& message = std::get<protocol::ServerMessage>(answer);
    if (!std::holds_alternative<protocol::DataPackage>(message)) {
      co_return std::unexpected(unexpected_response(std::move(message), "DataPackage"));
    }
    log()->debug("Writing new entries to cache...");
    // Whatever the server sent is stored, asked for or not. The packages are shared with the store's
    // tasks, which do not outlive the store but may outlive an abandoned sequence.
    auto received =
        std::make_shared<DataPackages>(std::move(std::get<protocol::DataPackage>(message).data.games));
    if (directory) co_await store_data_packages(*directory, received);
    for (auto& [name, data] : *received) packages.insert_or_assign(name, std::move(data));
  }

  // The games' tables are built on the blocking pool while Connect goes out and its answer comes
  // back.
  auto tables = start_game_tables(std::move(packages));

  log()->debug("Awaiting Connected...");
  protocol::Connect connect{
      .password = options.password,
      .game = game,
      .name = slot,
      .uuid = {},
      .version = {.major = 0, .minor = 6, .build = 6, .class_ = "Version"},
      .items_handling = items_handling(options),
      .tags = options.tags,
      .slot_data = true,
  };
  if (auto sent = socket_send(socket, std::move(connect)); !sent)
    co_return std::unexpected(std::move(sent.error()));

  SocketEntry reply = co_await await_answer(socket, "Connected", options.answer_timeout);
  if (auto* error = std::get_if<ClientError>(&reply)) co_return std::unexpected(std::move(*error));
  auto& answer = std::get<protocol::ServerMessage>(reply);
  if (auto* refused = std::get_if<protocol::ConnectionRefused>(&answer)) {
    ClientError::ConnectionRefused error;
    error.reasons.reserve(refused->errors.size());
    for (std::string& reason : refused->errors)
      error.reasons.push_back(parse_refusal_reason(std::move(reason)));
    co_return std::unexpected(ClientError(std::move(error)));
  }
  if (!std::holds_alternative<protocol::Connected>(answer)) {
    co_return std::unexpected(unexpected_response(std::move(answer), "Connected"));
  }

  GameMap games = co_await runtime::await_blocking(tables[0]);
  for (std::size_t part = 1; part < tables.size(); ++part) {
    GameMap more = co_await runtime::await_blocking(tables[part]);
    games.merge(more);
  }
  auto client = build_connected_client_from_tables(std::move(socket), std::move(room), std::move(games),
                                                   std::get<protocol::Connected>(std::move(answer)), offset);
  if (!client) co_return std::unexpected(std::move(client.error()));
  log()->info("Archipelago connection initialized successfully");
  co_return std::move(*client);
}

std::vector<Event> update_connection(Connection& connection) {
  switch (connection.kind()) {
    case Connection::Kind::Connecting: {
      auto finished = poll_connect(std::get<Connection::Connecting>(connection.state()).task);
      if (!finished) return {};
      if (!*finished) {
        connection.state() = Connection::Disconnected{std::move(finished->error())};
        std::vector<Event> events;
        events.push_back(Event{Event::Error{ClientError::Elsewhere{}}});
        return events;
      }
      connection.state() = Connection::Connected{std::move(**finished)};
      std::vector<Event> events = update_connected(connection);
      events.insert(events.begin(), Event{Event::Connected{}});
      return events;
    }
    case Connection::Kind::Connected:
      return update_connected(connection);
    case Connection::Kind::Disconnected:
      return {};
  }
  return {};
}

}  // namespace archipelago
