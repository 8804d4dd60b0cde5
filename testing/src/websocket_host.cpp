// The WebSocket server beneath TestServer and Room (see websocket_host.hpp): its listening sockets, its
// sessions (held handshakes among them), each connection's queue of frames to write, and the calls
// that tests make from their own thread.
#include "websocket_host.hpp"

#include "wire_tap.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

namespace dovemark::testing::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One WebSocket connection the host accepted.
struct HostConnection {
  // Guarded by the host's mutex.
  std::vector<ReceivedFrame> frames;
  std::map<std::string, std::string> headers;
  bool open = false;

  // The host's thread only.
  struct Pending {
    std::vector<OutgoingFrame> frames;
    std::function<void(bool)> done;
  };
  std::deque<Pending> outbox;
  std::optional<asio::steady_timer> wake;  // cancelled when the outbox gains an entry or reading ends
  bool write_failed = false;
  bool ended = false;             // the session is over: nothing more is written
  std::function<void()> drop;     // set while the session's stream lives
  std::function<void()> silence;  // likewise
};
}  // namespace

struct Host::Impl {
  asio::io_context io;  // first member: destroyed last, after everything bound to it
  HostOptions options;
  HostHooks hooks;
  std::optional<ssl::context> tls;
  std::string ca_pem;
  std::uint16_t port = 0;
  // Keeps the thread running while nothing listens (between stop() and start()).
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;

  // The host's thread only (and the constructor, before the thread starts).
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  // While stopped: the same addresses bound but not listening, so that a connection is refused and
  // no other test process's server is given the port meanwhile (the system hands out only ports
  // nothing is bound to); start() listens on them again.
  std::vector<std::shared_ptr<tcp::acceptor>> held;
  // Closes the TCP stream of every session alive, in handshake or open.
  std::list<std::function<void()>> live;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::size_t accepts = 0;
  // Connections held without an answer to their handshake, and how many of those have ended.
  bool hang_handshakes = false;  // the host's thread only
  std::size_t hung_ended = 0;
  std::vector<std::shared_ptr<HostConnection>> connections;

  // Binds every address to `wanted` (0: the system picks for the first); the error of the first
  // that fails, with nothing left listening.
  error_code listen(std::uint16_t wanted);
  // One socket bound to `endpoint` and allowed to share it with the connections it accepted, which
  // may linger in TIME_WAIT (as Asio's own acceptor constructor allows).
  error_code bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint);
  void accept_on_all();

  template <class Stream>
  asio::awaitable<void> write_loop(Stream& ws, HostConnection& connection, const bool& reading, int& busy,
                                   asio::steady_timer& idle);
  template <class Next>
  asio::awaitable<void> serve(websocket::stream<WireTap<Next>>& ws, WireParser& parser);
  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor);

  std::shared_ptr<HostConnection> connection(std::size_t index) const {
    std::lock_guard lock(mutex);
    return index < connections.size() ? connections[index] : nullptr;
  }

  // Runs `f` on the host's thread and waits for its result.
  template <class F>
  auto on_thread(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }
};

error_code Host::Impl::bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return ec;
}

error_code Host::Impl::listen(std::uint16_t wanted) {
  acceptors.clear();
  error_code ec;
  // Back on the held addresses when they are all still bound.
  if (!held.empty() && held.size() == options.addresses.size()) {
    for (const auto& acceptor : held) {
      acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) break;
      acceptors.push_back(acceptor);
    }
    held.clear();
    if (!ec) return ec;
    acceptors.clear();
  }
  held.clear();
  port = wanted;
  for (const std::string& address : options.addresses) {
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    auto acceptor = std::make_shared<tcp::acceptor>(io);
    ec = bind(*acceptor, endpoint);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) break;
    port = acceptor->local_endpoint().port();
    acceptors.push_back(std::move(acceptor));
  }
  if (ec) acceptors.clear();
  return ec;
}

void Host::Impl::accept_on_all() {
  for (const auto& acceptor : acceptors) asio::co_spawn(io, accept_loop(acceptor), asio::detached);
}

// Writes the outbox in order until reading has ended and the outbox is empty. A close frame's
// handshake is only started: it completes when the peer answers, which the read loop sees.
template <class Stream>
asio::awaitable<void> Host::Impl::write_loop(Stream& ws, HostConnection& connection, const bool& reading,
                                             int& busy, asio::steady_timer& idle) {
  for (;;) {
    if (connection.outbox.empty()) {
      if (!reading) break;
      error_code ec;
      co_await connection.wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    HostConnection::Pending pending = std::move(connection.outbox.front());
    connection.outbox.pop_front();
    error_code ec;
    if (connection.write_failed) ec = asio::error::broken_pipe;
    for (auto& frame : pending.frames) {
      if (ec) break;
      switch (frame.opcode) {
        case Opcode::Text:
        case Opcode::Binary:
          ws.text(frame.opcode == Opcode::Text);
          co_await ws.async_write(asio::buffer(frame.payload), asio::redirect_error(asio::use_awaitable, ec));
          break;
        case Opcode::Ping:
          co_await ws.async_ping(websocket::ping_data(frame.payload),
                                 asio::redirect_error(asio::use_awaitable, ec));
          break;
        case Opcode::Pong:
          co_await ws.async_pong(websocket::ping_data(frame.payload),
                                 asio::redirect_error(asio::use_awaitable, ec));
          break;
        case Opcode::Raw:
          co_await async_write_raw(ws.next_layer(), asio::buffer(frame.payload),
                                   asio::redirect_error(asio::use_awaitable, ec));
          break;
        case Opcode::Close:
          ++busy;
          ws.async_close(websocket::close_reason(websocket::close_code::normal, frame.payload),
                         [&busy, &idle](error_code) {
                           --busy;
                           idle.cancel();
                         });
          break;
      }
    }
    if (ec) connection.write_failed = true;
    if (pending.done) pending.done(!ec);
  }
  --busy;
  idle.cancel();
}

template <class Next>
asio::awaitable<void> Host::Impl::serve(websocket::stream<WireTap<Next>>& ws, WireParser& parser) {
  error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(ws.next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto connection = std::make_shared<HostConnection>();
  for (const auto& field : request) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    connection->headers[name] = std::string(field.value());
  }
  if (options.refuse_upgrade_with) {
    http::response<http::string_body> refusal(static_cast<http::status>(*options.refuse_upgrade_with),
                                              request.version());
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(ws.next_layer(), refusal, asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }

  websocket::permessage_deflate deflate;
  deflate.server_enable = options.deflate;
  ws.set_option(deflate);
  ws.auto_fragment(false);
  ws.read_message_max(64 * 1024 * 1024);
  ws.control_callback([this, connection](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;
    std::lock_guard lock(mutex);
    connection->frames.push_back(
        {kind == websocket::frame_type::ping ? Opcode::Ping : Opcode::Pong, std::string(payload)});
    changed.notify_all();
  });
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  parser.active = true;

  // The writer and every close handshake it starts count in `busy`; the session waits for them
  // before its stream goes away.
  bool reading = true;
  int busy = 1;
  asio::steady_timer idle(ws.get_executor(), asio::steady_timer::time_point::max());
  connection->wake.emplace(ws.get_executor(), asio::steady_timer::time_point::max());
  connection->drop = [&ws] { beast::get_lowest_layer(ws).close(); };
  connection->silence = [&parser] { parser.silent = true; };
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex);
    connection->open = true;
    index = connections.size();
    connections.push_back(connection);
    changed.notify_all();
  }
  asio::co_spawn(ws.get_executor(), write_loop(ws, *connection, reading, busy, idle), asio::detached);
  if (hooks.on_open) hooks.on_open(index);

  std::size_t data_messages = 0;
  for (;;) {
    beast::flat_buffer message;
    co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
    std::unique_lock lock(mutex);
    if (ec) {
      if (ec == websocket::error::closed) {
        connection->frames.push_back({Opcode::Close, std::string(ws.reason().reason.c_str())});
      }
      connection->open = false;
      changed.notify_all();
      break;
    }
    const auto [compressed, wire_frames] = parser.message(data_messages++);
    ReceivedFrame frame{ws.got_text() ? Opcode::Text : Opcode::Binary,
                        beast::buffers_to_string(message.data()), compressed, wire_frames};
    connection->frames.push_back(frame);
    changed.notify_all();
    lock.unlock();
    if (hooks.on_message) hooks.on_message(index, frame);
  }
  // Nothing may write to the stream once the session is gone.
  connection->drop = nullptr;
  connection->silence = nullptr;
  reading = false;
  connection->wake->cancel();
  while (busy > 0) co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  connection->ended = true;
  for (auto& pending : connection->outbox) {
    if (pending.done) pending.done(false);
  }
  connection->outbox.clear();
  if (hooks.on_end) hooks.on_end(index);
}

asio::awaitable<void> Host::Impl::session(tcp::socket socket) {
  {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
  }
  {
    std::lock_guard lock(mutex);
    ++accepts;
    changed.notify_all();
  }
  if (hang_handshakes) {
    // Holds the connection, reading whatever comes, until the peer or stop() ends it.
    const auto entry = live.insert(live.end(), [&socket] { socket.close(); });
    error_code ec;
    char sink[256];
    while (!ec)
      co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    live.erase(entry);
    std::lock_guard lock(mutex);
    ++hung_ended;
    changed.notify_all();
    co_return;
  }
  WireParser parser;
  if (!tls) {
    websocket::stream<WireTap<beast::tcp_stream>> ws(parser, std::move(socket));
    const auto entry = live.insert(live.end(), [&ws] { beast::get_lowest_layer(ws).close(); });
    co_await serve(ws, parser);
    live.erase(entry);
    co_return;
  }
  websocket::stream<WireTap<ssl::stream<beast::tcp_stream>>> ws(parser, std::move(socket), *tls);
  const auto entry = live.insert(live.end(), [&ws] { beast::get_lowest_layer(ws).close(); });
  error_code ec;
  co_await ws.next_layer().next_layer().async_handshake(ssl::stream_base::server,
                                                        asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await serve(ws, parser);
  live.erase(entry);
}

asio::awaitable<void> Host::Impl::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(io, session(std::move(socket)), asio::detached);
  }
}

Host::Host(HostOptions options, HostHooks hooks) : impl_(std::make_shared<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  s.hooks = std::move(hooks);
  if (s.options.tls) {
    const TestCertificates certificates = make_test_certificates();
    s.ca_pem = certificates.ca_pem;
    s.tls.emplace(ssl::context::tls_server);
    s.tls->use_certificate_chain(asio::buffer(certificates.server_certificate_pem));
    s.tls->use_private_key(asio::buffer(certificates.server_key_pem), ssl::context::pem);
  }
  // The port the system picks for the first address can be taken on another one (by a connection of
  // another test process, say); then start over with a new port.
  for (int attempt = 0;; ++attempt) {
    const error_code ec = s.listen(s.options.port);
    if (!ec) break;
    if (s.options.port != 0 || ec != asio::error::address_in_use || attempt == 20) {
      throw boost::system::system_error(ec, "bind");
    }
  }
  s.accept_on_all();
  s.thread = std::thread([&s] { s.io.run(); });
}

Host::~Host() {
  Impl& s = *impl_;
  s.io.stop();
  s.thread.join();
  // Coroutine frames (and the streams inside them) go with the io_context; what points into them,
  // and what waits in the queues, must go first.
  for (auto& connection : s.connections) {
    connection->drop = nullptr;
    connection->silence = nullptr;
    connection->outbox.clear();
  }
  s.connections.clear();
  s.live.clear();
  s.acceptors.clear();
  s.held.clear();
}

std::uint16_t Host::port() const noexcept {
  return impl_->port;
}

std::string Host::url(std::string_view host) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(impl_->port);
}

const std::string& Host::ca_pem() const noexcept {
  return impl_->ca_pem;
}

std::size_t Host::tcp_accepts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepts;
}

std::size_t Host::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

bool Host::wait_for_connection(std::size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connections.size() > index; });
}

std::vector<ReceivedFrame> Host::wait_for_frames(std::size_t index, std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] {
    return impl_->connections.size() > index && impl_->connections[index]->frames.size() >= count;
  });
  if (impl_->connections.size() <= index) return {};
  return impl_->connections[index]->frames;
}

std::vector<ReceivedFrame> Host::frames(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->connections.size() <= index) return {};
  return impl_->connections[index]->frames;
}

std::map<std::string, std::string> Host::request_headers(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->connections.size() <= index) return {};
  return impl_->connections[index]->headers;
}

bool Host::queue(std::size_t index, std::vector<OutgoingFrame> frames, std::function<void(bool)> done) {
  std::shared_ptr<HostConnection> connection = impl_->connection(index);
  if (!connection) return false;
  asio::post(impl_->io, [connection, frames = std::move(frames), done = std::move(done)]() mutable {
    if (connection->ended) {
      if (done) done(false);
      return;
    }
    connection->outbox.push_back({std::move(frames), std::move(done)});
    connection->wake->cancel();
  });
  return true;
}

bool Host::send(std::size_t index, std::vector<OutgoingFrame> frames) {
  auto written = std::make_shared<std::promise<bool>>();
  std::future<bool> result = written->get_future();
  if (!queue(index, std::move(frames), [written](bool ok) { written->set_value(ok); })) return false;
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  return result.get();
}

void Host::silence(std::size_t index) {
  std::shared_ptr<HostConnection> connection = impl_->connection(index);
  if (!connection) return;
  impl_->on_thread([connection] {
    if (connection->silence) connection->silence();
  });
}

void Host::hang_handshakes(bool hang) {
  Impl& s = *impl_;
  s.on_thread([&s, hang] { s.hang_handshakes = hang; });
}

bool Host::wait_for_hung_ended(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->hung_ended >= count; });
}

void Host::drop(std::size_t index) {
  std::shared_ptr<HostConnection> connection = impl_->connection(index);
  if (!connection) return;
  impl_->on_thread([connection] {
    if (connection->drop) connection->drop();
  });
}

void Host::stop() {
  Impl& s = *impl_;
  s.on_thread([&s] {
    std::vector<tcp::endpoint> endpoints;
    for (const auto& acceptor : s.acceptors) {
      error_code ec;
      if (const tcp::endpoint endpoint = acceptor->local_endpoint(ec); !ec) endpoints.push_back(endpoint);
      acceptor->close(ec);
    }
    s.acceptors.clear();
    s.held.clear();
    for (const tcp::endpoint& endpoint : endpoints) {
      auto holder = std::make_shared<tcp::acceptor>(s.io);
      if (s.bind(*holder, endpoint)) break;
      s.held.push_back(std::move(holder));
    }
    for (const auto& drop : s.live) drop();
  });
}

bool Host::start() {
  Impl& s = *impl_;
  return s.on_thread([&s] {
    if (!s.acceptors.empty()) return true;
    if (s.listen(s.port)) return false;
    s.accept_on_all();
    return true;
  });
}

}  // namespace dovemark::testing::detail
