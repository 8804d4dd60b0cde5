#include "archipelago/connection/socket.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "archipelago/connection/tls.hpp"
#include "archipelago/logging.hpp"
#include "runtime/blocking.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

constexpr std::size_t max_message = 64 * 1024 * 1024;
constexpr std::size_t buffer_size = 128 * 1024;
constexpr int window_bits = 11;
constexpr int deflate_level = 6;

const std::shared_ptr<spdlog::logger>& log() {
  static const std::shared_ptr<spdlog::logger> logger = logging::logger("archipelago::socket");
  return logger;
}

auto tuple_awaitable(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

WebSocketError url_error(std::string detail) {
  return {WebSocketError::Kind::Url, std::move(detail)};
}

// A name that TLS can present and check: letters, digits, '-' and '_' in dot-separated labels of 1 to
// 63 bytes, 253 bytes at most, an optional final dot.
bool valid_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

using TlsConfig = std::expected<std::shared_ptr<ssl::context>, WebSocketError>;

// The compiled-in roots are parsed once (some 20 ms for the whole bundle, so on the blocking pool);
// the configuration is shared by every connection. The cache is written here, on the polling
// thread, never by the pool's task.
asio::awaitable<TlsConfig> shared_builtin_config() {
  // The pool, and OpenSSL beneath it, are set up before the cache, so that at exit the cache goes
  // first.
  (void)runtime::blocking_pool();
  static std::mutex mutex;
  static std::shared_ptr<ssl::context> config;
  {
    std::lock_guard lock(mutex);
    if (config) co_return config;
  }
  TlsConfig made = co_await runtime::run_blocking(&builtin_tls_config);
  std::lock_guard lock(mutex);
  if (!made) co_return made;
  if (!config) config = *made;
  co_return config;
}

WebSocketError tls_failure(const error_code& ec, SSL* ssl, TlsLayer layer) {
  WebSocketError error = websocket_error(ec, layer, true);
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    error.detail += fmt::format(" ({})", X509_verify_cert_error_string(verify));
  }
  return error;
}

// What a ws or wss URL names.
struct Target {
  bool secure;
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port;
  std::string host_header;
  std::string path;
};

std::expected<Target, WebSocketError> parse_target(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(websocket_error(parsed.error()));
  const boost::urls::url_view& u = *parsed;
  const bool secure = u.scheme_id() == boost::urls::scheme::wss;
  if (!secure && u.scheme_id() != boost::urls::scheme::ws) {
    return std::unexpected(url_error(fmt::format("URL scheme not supported: {}", std::string(u.scheme()))));
  }
  std::string host = u.host_address();
  if (!u.has_authority() || host.empty()) return std::unexpected(url_error("no host name in the URL"));
  std::uint16_t port = default_port;
  if (u.has_port() && !u.port().empty()) {
    // Read here: port_number() wraps a port beyond 65535 around instead of refusing it.
    const std::string_view digits = u.port();
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535) {
      return std::unexpected(url_error(fmt::format("invalid port: {}", digits)));
    }
    port = static_cast<std::uint16_t>(value);
  }
  std::string path(u.encoded_target());
  if (path.empty()) path = "/";
  return Target{secure, std::move(host), port, std::string(u.encoded_host_and_port()), std::move(path)};
}

}  // namespace

struct Socket::Impl : std::enable_shared_from_this<Socket::Impl> {
  explicit Impl(asio::any_io_executor executor, TlsLayer layer) : layer(layer), notify(executor) {
    notify.expires_at(asio::steady_timer::time_point::max());
    if (auto* io_executor = executor.target<asio::io_context::executor_type>()) io = &io_executor->context();
  }
  virtual ~Impl() = default;

  virtual void start_read() = 0;
  virtual void start_write() = 0;
  virtual void close() = 0;

  // A whole message as read, where it lies in the read buffer: the messages of a text frame, or one
  // error, join the queue. The frame's text is copied only into a deserialisation error.
  void deliver(bool text, std::string_view payload) {
    if (!text) {
      incoming.emplace_back(ClientError(ProtocolViolation{
          ProtocolViolation::BinaryMessage{std::vector<std::uint8_t>(payload.begin(), payload.end())}}));
    } else {
      log()->debug("--> {}", payload);
      auto messages = protocol::read_server_messages(payload);
      if (messages) {
        for (protocol::ServerMessage& message : *messages) incoming.emplace_back(std::move(message));
      } else {
        incoming.emplace_back(ClientError(ProtocolViolation{
            ProtocolViolation::Deserialize{std::move(messages.error()), std::string(payload)}}));
      }
    }
    notify.cancel();
  }

  // Reading has stopped for good: the error is the last entry. After a close frame the WebSocket
  // layer still answers it and shuts the stream down itself; any other end closes the socket now.
  void end(const error_code& ec, bool close_now = true) {
    if (finished) return;
    finished = true;
    WebSocketError error = websocket_error(ec, layer);
    if (error.kind == WebSocketError::Kind::ConnectionClosed) {
      log()->debug("--> [closed]");
    } else {
      log()->debug("--> [error] {}", error.message());
    }
    incoming.emplace_back(ClientError(std::move(error)));
    notify.cancel();
    if (close_now) close();
  }

  // The Socket handle that held this state is gone: a waiting socket_recv ends.
  void drop() {
    dropped = true;
    notify.cancel();
    close();
  }

  asio::io_context* io = nullptr;  // polled by socket_receive; null when spawned on another executor
  bool dropped = false;
  TlsLayer layer;
  std::deque<SocketEntry> incoming;
  bool finished = false;
  // Never expires; cancelled whenever an entry arrives, to wake socket_recv.
  asio::steady_timer notify;
  std::deque<std::string> outgoing;
  bool writing = false;
};

namespace {

template <class Ws>
struct StreamImpl final : Socket::Impl {
  StreamImpl(std::unique_ptr<Ws> stream, TlsLayer layer)
      : Impl(stream->get_executor(), layer), ws(std::move(stream)) {
    // The read buffer: each read takes up to this much from the stream.
    buffer.reserve(buffer_size);
    // A close frame ends reading the moment it is read; the read itself completes only after the
    // close answer and the TCP teardown, a round trip later.
    ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) end(websocket::error::closed, false);
    });
  }

  std::shared_ptr<StreamImpl> self() { return std::static_pointer_cast<StreamImpl>(shared_from_this()); }

  void start_read() override {
    ws->async_read(buffer, [self = self()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    if (finished) return;
    if (ec) return end(ec);
    const auto data = buffer.cdata();
    deliver(ws->got_text(), std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.consume(buffer.size());
    // A large message (a data package) must not keep its memory for the life of the connection.
    if (buffer.capacity() > buffer_size) {
      buffer.shrink_to_fit();
      buffer.reserve(buffer_size);
    }
    start_read();
  }

  void start_write() override {
    if (writing || finished || outgoing.empty()) return;
    writing = true;
    ws->text(true);
    ws->async_write(asio::buffer(outgoing.front()), [self = self()](error_code ec, std::size_t) {
      self->writing = false;
      if (self->finished) return;
      if (ec) return self->end(ec);
      self->outgoing.pop_front();
      self->start_write();
    });
  }

  void close() override {
    error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }

  std::unique_ptr<Ws> ws;
  beast::flat_buffer buffer;
};

template <class Ws>
void configure(Ws& ws) {
  websocket::permessage_deflate deflate;
  deflate.client_enable = true;
  deflate.server_max_window_bits = window_bits;
  deflate.client_max_window_bits = window_bits;
  deflate.server_no_context_takeover = false;
  deflate.client_no_context_takeover = false;
  deflate.compLevel = deflate_level;
  ws.set_option(deflate);
  // Beast limits whole messages only; a frame can never exceed the message limit.
  ws.read_message_max(max_message);
  ws.write_buffer_bytes(buffer_size);
  // One message per frame, however large.
  ws.auto_fragment(false);
}

template <class Ws>
asio::awaitable<std::expected<void, WebSocketError>> upgrade(Ws& ws, const std::string& host,
                                                             const std::string& target, TlsLayer layer) {
  log()->info("Upgrading to WebSocket...");
  configure(ws);
  websocket::response_type response;
  error_code ec;
  co_await ws.async_handshake(response, host, target, tuple_awaitable(ec));
  if (ec) {
    WebSocketError error = websocket_error(ec, layer);
    if (ec == websocket::error::upgrade_declined) {
      error.detail = fmt::format("{} {}", response.result_int(), std::string(response.reason()));
    }
    co_return std::unexpected(std::move(error));
  }
  std::map<std::string, std::string> headers;
  for (const auto& field : response) headers[std::string(field.name_string())] = std::string(field.value());
  log()->info("WebSocket response: {}\n{}",
              fmt::format("{} {}", response.result_int(), std::string(response.reason())), headers);
  co_return std::expected<void, WebSocketError>{};
}

asio::awaitable<std::expected<std::unique_ptr<TlsWs>, WebSocketError>> tls_attempt(tcp::socket tcp,
                                                                                   ssl::context& config,
                                                                                   const std::string& host,
                                                                                   TlsLayer layer) {
  auto ws = std::make_unique<TlsWs>(std::move(tcp), config);
  auto& stream = ws->next_layer();
  SSL* ssl = stream.native_handle();
  error_code ec;
  asio::ip::make_address(host, ec);
  const bool ip_literal = !ec;
  if (!ip_literal && !valid_dns_name(host)) {
    co_return std::unexpected(WebSocketError{WebSocketError::Kind::Tls, "Invalid DNS name"});
  }
  // Verification is forced here, whatever the configuration says: peer checking on, and OpenSSL's own
  // verdict in place of any callback of the configuration (one that accepts every chain would turn off
  // the certificate and host-name checks; OpenSSL keeps the old callback when given none).
  SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                 [](int preverify_ok, X509_STORE_CTX*) { return preverify_ok; });
  // A name that cannot be set would leave the host unchecked: that fails the attempt.
  const bool name_set =
      ip_literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                 : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  if (!name_set) co_return std::unexpected(WebSocketError{WebSocketError::Kind::Tls, "Invalid DNS name"});
  ec.clear();
  co_await stream.async_handshake(ssl::stream_base::client, tuple_awaitable(ec));
  if (ec) co_return std::unexpected(tls_failure(ec, ssl, layer));
  co_return ws;
}

template <class Ws>
std::shared_ptr<Socket::Impl> start(std::unique_ptr<Ws> ws, TlsLayer layer) {
  auto impl = std::make_shared<StreamImpl<Ws>>(std::move(ws), layer);
  impl->start_read();
  return impl;
}

}  // namespace

Socket::Socket() noexcept = default;
Socket::Socket(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->drop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Socket::~Socket() {
  if (impl_) impl_->drop();
}

const std::deque<SocketEntry>& Socket::incoming() const noexcept {
  static const std::deque<SocketEntry> none;
  return impl_ ? impl_->incoming : none;
}

std::deque<SocketEntry> Socket::take_incoming() noexcept {
  return impl_ ? std::exchange(impl_->incoming, {}) : std::deque<SocketEntry>{};
}

TlsLayer Socket::tls_layer() const noexcept {
  return impl_ ? impl_->layer : TlsLayer::None;
}

asio::awaitable<std::expected<tcp::socket, ClientError>> tcp_connect_endpoints(
    std::vector<tcp::endpoint> endpoints) {
  const auto executor = co_await asio::this_coro::executor;
  error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(executor);
    error_code ec;
    // Opens a socket of the address's family, starts a non-blocking connect, waits until the socket is
    // writable and reads its pending error.
    co_await socket.async_connect(endpoint, tuple_awaitable(ec));
    if (!ec) co_return std::move(socket);
    last = ec;
  }
  if (endpoints.empty()) {
    co_return std::unexpected(
        ClientError(IoError{asio::error::invalid_argument, "could not connect to any of the addresses"}));
  }
  co_return std::unexpected(ClientError(websocket_error(last)));
}

asio::awaitable<std::expected<tcp::socket, ClientError>> tcp_connect_any(std::string host,
                                                                         std::uint16_t port) {
  log()->info("Establishing TCP connection to {}:{}...", host, port);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  error_code ec;
  const auto results = co_await resolver.async_resolve(host, std::to_string(port), tuple_awaitable(ec));
  if (ec) co_return std::unexpected(ClientError(IoError::from(ec)));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return co_await tcp_connect_endpoints(std::move(endpoints));
}

asio::awaitable<std::expected<Socket, ClientError>> socket_connect(std::string url,
                                                                   std::shared_ptr<ssl::context> tls_config) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(ClientError(std::move(target.error())));
  const auto& [secure, host, port, host_header, path] = *target;

  auto tcp = co_await tcp_connect_any(host, port);
  if (!tcp) co_return std::unexpected(std::move(tcp.error()));

  if (!secure) {
    auto ws = std::make_unique<PlainWs>(std::move(*tcp));
    if (auto up = co_await upgrade(*ws, host_header, path, TlsLayer::None); !up) {
      co_return std::unexpected(ClientError(std::move(up.error())));
    }
    co_return Socket(start(std::move(ws), TlsLayer::None));
  }

  error_code ec;
  const tcp::endpoint address = tcp->remote_endpoint(ec);
  if (ec) co_return std::unexpected(ClientError(IoError::from(ec)));

  log()->info("Setting up TLS with the built-in TLS client");
  // (No co_await inside a conditional expression: GCC 12 destroys its temporaries twice.)
  TlsConfig builtin = tls_config;
  if (!tls_config) builtin = co_await shared_builtin_config();
  std::expected<std::unique_ptr<TlsWs>, WebSocketError> stream = std::unexpected(WebSocketError{});
  if (builtin) {
    stream = co_await tls_attempt(std::move(*tcp), **builtin, host, TlsLayer::BuiltIn);
  } else {
    stream = std::unexpected(std::move(builtin.error()));
  }
  TlsLayer layer = TlsLayer::BuiltIn;
  if (!stream) {
    if (stream.error().kind != WebSocketError::Kind::Tls)
      co_return std::unexpected(ClientError(std::move(stream.error())));
    log()->info("Built-in TLS failed: {}\nTrying the system TLS instead", stream.error().message());
    log()->info("Setting up TLS with the system TLS");
    log()->info("Using the system TLS because the built-in TLS client is unavailable or declined");
    auto system = co_await runtime::run_blocking(&system_tls_config);
    if (!system) co_return std::unexpected(ClientError(std::move(system.error())));
    // The first handshake may have spent this connection; the second starts on a fresh one.
    std::vector<tcp::endpoint> same_address(1, address);
    auto fresh = co_await tcp_connect_endpoints(std::move(same_address));
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    stream = co_await tls_attempt(std::move(*fresh), **system, host, TlsLayer::System);
    if (!stream) co_return std::unexpected(ClientError(std::move(stream.error())));
    layer = TlsLayer::System;
  }
  if (auto up = co_await upgrade(**stream, host_header, path, layer); !up) {
    co_return std::unexpected(ClientError(std::move(up.error())));
  }
  co_return Socket(start(std::move(*stream), layer));
}

namespace {

void receive(Socket::Impl& impl) {
  // Inside the context (socket_recv) the read handlers run by themselves; outside, run them now.
  if (impl.io && !impl.io->get_executor().running_in_this_thread()) {
    if (impl.io->stopped()) impl.io->restart();
    impl.io->poll();
  }
}

}  // namespace

void socket_receive(Socket& socket) {
  if (socket.impl_) receive(*socket.impl_);
}

asio::awaitable<SocketEntry> socket_recv(Socket& socket) {
  // Only the state is used from here on: it stays alive while suspended, whatever happens to the
  // handle meanwhile.
  const std::shared_ptr<Socket::Impl> impl = socket.impl_;
  if (!impl) co_return ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}});
  for (;;) {
    receive(*impl);
    if (!impl->incoming.empty()) {
      SocketEntry entry = std::move(impl->incoming.front());
      impl->incoming.pop_front();
      co_return entry;
    }
    if (impl->finished || impl->dropped) {
      co_return ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}});
    }
    error_code ec;
    co_await impl->notify.async_wait(tuple_awaitable(ec));
    if (impl->dropped) co_return ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}});
  }
}

std::expected<void, ClientError> socket_send(Socket& socket, protocol::ClientMessage message) {
  if (!socket.impl_ || socket.impl_->finished) {
    return std::unexpected(ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}}));
  }
  std::string text;
  text.reserve(128);
  text += '[';
  protocol::write_client_message(message, text);
  text += ']';
  if (log()->should_log(spdlog::level::debug)) {
    // The room password never goes into a log line; the frame itself carries it.
    auto* connect = std::get_if<protocol::Connect>(&message);
    if (connect && connect->password) {
      connect->password = "<redacted>";
      std::string redacted = "[";
      protocol::write_client_message(message, redacted);
      redacted += ']';
      log()->debug("<-- {}", redacted);
    } else {
      log()->debug("<-- {}", text);
    }
  }
  socket.impl_->outgoing.push_back(std::move(text));
  socket.impl_->start_write();
  return {};
}

}  // namespace archipelago
