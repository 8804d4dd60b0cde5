#include "archipelago/connection/socket.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/append.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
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
#include "runtime/step.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t max_message = 64 * 1024 * 1024;
constexpr std::size_t max_frame = 16 * 1024 * 1024;
constexpr std::size_t buffer_size = 128 * 1024;
// What one socket reads in one step before it waits for the next, so that a large message spreads
// over steps and the worker's step stays well within its 50 ms pause: 1 MiB of message bytes, some
// 20 ms of inflating on a busy machine, and beyond that as much as the step's first 20 ms allow, up
// to 4 MiB (inflating takes some 5 ms per MiB on an idle machine). The bytes bound a plain frame,
// whose reads are copies, and keep a fast machine from taking a whole frame in one step.
constexpr std::size_t step_share_floor = 1024 * 1024;
constexpr std::size_t step_share_bytes = 4 * 1024 * 1024;
constexpr auto step_share_time = std::chrono::milliseconds(20);
// A text this large takes the reader over ten milliseconds; it is read off the polling thread.
constexpr std::size_t parse_aside_from = 1024 * 1024;
constexpr int window_bits = 11;
constexpr int deflate_level = 6;

// Reads the frame headers off the bytes that the WebSocket layer receives, from the end of the
// upgrade response on, and notes the first frame that is over the limit.
class FrameScanner {
 public:
  void feed(const unsigned char* p, std::size_t n) {
    while (n > 0 && !oversized) {
      if (!in_frames_) {
        // The upgrade response ends with an empty line; the frames follow it.
        static constexpr char blank_line[] = "\r\n\r\n";
        const char c = static_cast<char>(*p++);
        --n;
        matched_ = c == blank_line[matched_] ? matched_ + 1 : (c == '\r' ? 1 : 0);
        in_frames_ = matched_ == 4;
        continue;
      }
      if (skip_ > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
        skip_ -= k;
        p += k;
        n -= k;
        continue;
      }
      header_[have_++] = *p++;
      --n;
      if (have_ < 2) continue;
      const unsigned len7 = header_[1] & 0x7fu;
      const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80u) ? 4 : 0);
      if (have_ < need) continue;
      std::uint64_t length = len7;
      if (len7 >= 126) {
        length = 0;
        for (std::size_t i = 2; i < (len7 == 126 ? 4u : 10u); ++i) length = (length << 8) | header_[i];
      }
      have_ = 0;
      if (length > max_frame) {
        oversized = length;
        return;
      }
      skip_ = length;
    }
  }

  // The length of the first frame over the limit, once one has begun.
  std::optional<std::uint64_t> oversized;

 private:
  bool in_frames_ = false;
  int matched_ = 0;
  unsigned char header_[14] = {};
  std::size_t have_ = 0;
  std::uint64_t skip_ = 0;
};

// The byte stream beneath the WebSocket layer. It reads what the stream holds, up to the read
// buffer's size at a time, and serves the WebSocket layer's small reads (a frame header, 1,536 bytes
// of a compressed frame) from memory; it refuses to go on past the header of a frame over the frame
// limit (the WebSocket client limits only whole messages).
template <class Next>
class FrameGuard {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit FrameGuard(Args&&... args) : next_(std::forward<Args>(args)...), held_(buffer_size) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  const std::optional<std::uint64_t>& oversized() const noexcept { return scanner_.oversized; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) { read(std::move(handler), buffers); }, token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class Handler, class Buffers>
  void read(Handler handler, const Buffers& buffers) {
    const auto complete = [this](Handler h, error_code ec, std::size_t n) {
      asio::post(next_.get_executor(), asio::append(std::move(h), ec, n));
    };
    if (scanner_.oversized) return complete(std::move(handler), websocket::error::message_too_big, 0);
    if (begin_ < end_) return complete(std::move(handler), {}, serve(buffers));
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (asio::buffer_size(buffers) >= held_.size()) {
      // A large read goes straight into the caller's buffer.
      next_.async_read_some(
          buffers, asio::bind_cancellation_slot(
                       slot, [this, buffers, h = std::move(handler)](error_code ec, std::size_t n) mutable {
                         scan(buffers, n);
                         std::move(h)(ec, n);
                       }));
      return;
    }
    next_.async_read_some(asio::buffer(held_),
                          asio::bind_cancellation_slot(slot, [this, buffers, h = std::move(handler)](
                                                                 error_code ec, std::size_t n) mutable {
                            begin_ = 0;
                            end_ = n;
                            const std::size_t served = n > 0 ? serve(buffers) : 0;
                            std::move(h)(served > 0 ? error_code{} : ec, served);
                          }));
  }

  template <class Buffers>
  std::size_t serve(const Buffers& buffers) {
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(held_.data() + begin_, end_ - begin_));
    scanner_.feed(held_.data() + begin_, n);
    begin_ += n;
    return n;
  }

  template <class Buffers>
  void scan(const Buffers& buffers, std::size_t n) {
    for (auto it = asio::buffer_sequence_begin(buffers); n > 0 && it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::const_buffer b(*it);
      const std::size_t k = std::min(n, b.size());
      scanner_.feed(static_cast<const unsigned char*>(b.data()), k);
      n -= k;
    }
  }

  Next next_;
  std::vector<unsigned char> held_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  FrameScanner scanner_;
};

template <class Next>
void teardown(beast::role_type role, FrameGuard<Next>& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, FrameGuard<Next>& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

using PlainWs = websocket::stream<FrameGuard<beast::tcp_stream>>;
using TlsWs = websocket::stream<FrameGuard<ssl::stream<beast::tcp_stream>>>;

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

using ParsedFrame = std::expected<std::vector<protocol::ServerMessage>, json::Error>;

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
      notify.cancel();
    } else {
      log()->debug("--> {}", payload);
      queue(protocol::read_server_messages(payload), payload);
    }
  }

  // The messages of a text frame as read (`payload` is its text), or its one error.
  void queue(ParsedFrame messages, std::string_view payload) {
    if (messages) {
      for (protocol::ServerMessage& message : *messages) incoming.emplace_back(std::move(message));
    } else {
      incoming.emplace_back(ClientError(ProtocolViolation{
          ProtocolViolation::Deserialize{std::move(messages.error()), std::string(payload)}}));
    }
    notify.cancel();
  }

  // Reading has stopped for good: the error is the last entry. After a close frame the WebSocket
  // layer still answers it and shuts the stream down itself; any other end closes the socket now.
  void end(WebSocketError error, bool close_now = true) {
    if (finished) return;
    finished = true;
    if (error.kind == WebSocketError::Kind::ConnectionClosed) {
      log()->debug("--> [closed]");
    } else {
      log()->debug("--> [error] {}", error.message());
    }
    incoming.emplace_back(ClientError(std::move(error)));
    notify.cancel();
    if (close_now) close();
  }
  void end(const error_code& ec, bool close_now = true) { end(websocket_error(ec, layer), close_now); }

  // The Socket handle that held this state is gone: a waiting socket_recv ends.
  void drop() {
    dropped = true;
    notify.cancel();
    close();
  }

  // Counts a read against this step's share; false once the share is spent, and then reading goes
  // on at the next step.
  bool within_share(std::size_t bytes) {
    if (!io) return true;
    const std::uint64_t step = runtime::step_number(*io);
    if (step != share_step) {
      share_step = step;
      share_used = 0;
    }
    share_used += bytes;
    if (share_used < step_share_floor) return true;
    // A context polled outside poll_step has no step time: the floor is its share.
    const auto elapsed = runtime::step_elapsed(*io);
    if (elapsed && *elapsed < step_share_time && share_used < step_share_bytes) return true;
    runtime::at_next_step(*io, [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && !self->finished && !self->dropped) self->start_read();
    });
    return false;
  }

  asio::io_context* io = nullptr;  // polled by socket_receive; null when spawned on another executor
  bool dropped = false;
  TlsLayer layer;
  std::deque<SocketEntry> incoming;
  bool finished = false;
  // Never expires unless a receive waits with a limit; cancelled whenever an entry arrives, to wake
  // socket_recv.
  asio::steady_timer notify;
  // When message bytes last arrived: the progress that a limited receive waits for.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  std::uint64_t share_step = 0;
  std::size_t share_used = 0;
  std::deque<std::string> outgoing;
  bool writing = false;
};

namespace {

template <class Ws>
struct StreamImpl final : Socket::Impl {
  StreamImpl(std::unique_ptr<Ws> stream, TlsLayer layer)
      : Impl(stream->get_executor(), layer), ws(std::move(stream)) {
    buffer.reserve(buffer_size);
    // A close frame ends reading the moment it is read; the read itself completes only after the
    // close answer and the TCP teardown, a round trip later.
    ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) end(websocket::error::closed, false);
    });
  }

  std::shared_ptr<StreamImpl> self() { return std::static_pointer_cast<StreamImpl>(shared_from_this()); }

  // One read of what the stream holds into the message buffer, which grows by doubling, so that a
  // message of any size is read in time linear in its size.
  void start_read() override {
    if (reading || finished) return;
    if (buffer.capacity() - buffer.size() < buffer_size) {
      buffer.reserve(std::max(2 * buffer.capacity(), buffer.size() + buffer_size));
    }
    reading = true;
    ws->async_read_some(buffer.prepare(buffer.capacity() - buffer.size()),
                        [self = self()](error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(const error_code& ec, std::size_t n) {
    reading = false;
    if (finished) return;
    if (ec) {
      if (const auto& length = ws->next_layer().oversized()) {
        return end(WebSocketError{
            WebSocketError::Kind::Capacity,
            fmt::format("a frame of {} bytes is over the limit of {} bytes", *length, max_frame)});
      }
      return end(ec);
    }
    buffer.commit(n);
    if (n > 0) last_data = std::chrono::steady_clock::now();
    if (ws->is_message_done()) {
      if (io && ws->got_text() && buffer.size() >= parse_aside_from) return parse_aside();
      deliver(ws->got_text(), text_of(buffer));
      buffer.consume(buffer.size());
      // A large message (a data package) must not keep its memory for the life of the connection.
      if (buffer.capacity() > buffer_size) {
        buffer.shrink_to_fit();
        buffer.reserve(buffer_size);
      }
    }
    if (within_share(n)) start_read();
  }

  static std::string_view text_of(const beast::flat_buffer& b) {
    const auto data = b.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // A large text is read on the blocking pool, a step's work many times over; reading stops until
  // its messages are queued, so that the frames behind it stay behind it.
  void parse_aside() {
    auto text = std::make_shared<const beast::flat_buffer>(std::move(buffer));
    buffer = beast::flat_buffer();
    buffer.reserve(buffer_size);
    log()->debug("--> {}", text_of(*text));
    auto task = std::make_shared<std::packaged_task<ParsedFrame()>>(
        [text] { return protocol::read_server_messages(text_of(*text)); });
    parsed = task->get_future();
    parsed_text = std::move(text);
    asio::post(runtime::blocking_pool(), [task] { (*task)(); });
    await_parse();
  }

  // The messages are taken in this step when the parse ends within what the step allows, else
  // looked for again at the next.
  void await_parse() {
    if (runtime::ready_within_step(*io, parsed)) {
      const auto text = std::move(parsed_text);
      queue(parsed.get(), text_of(*text));
      return start_read();
    }
    runtime::at_next_step(*io, [weak = weak_from_this()] {
      auto impl = weak.lock();
      if (!impl || impl->finished || impl->dropped) return;
      static_cast<StreamImpl&>(*impl).await_parse();
    });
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
  bool reading = false;
  // A large text being read on the blocking pool, and its bytes.
  std::future<ParsedFrame> parsed;
  std::shared_ptr<const beast::flat_buffer> parsed_text;
};

template <class Ws>
void configure(Ws& ws, const SocketTimeouts& timeouts) {
  websocket::permessage_deflate deflate;
  deflate.client_enable = true;
  deflate.server_max_window_bits = window_bits;
  deflate.client_max_window_bits = window_bits;
  deflate.server_no_context_takeover = false;
  deflate.client_no_context_takeover = false;
  deflate.compLevel = deflate_level;
  ws.set_option(deflate);
  // Whole messages here; the frame limit is the FrameGuard's.
  ws.read_message_max(max_message);
  // The upgrade must be done in time; once open, a ping goes out after half the idle limit without a
  // byte from the server, and the connection ends when the other half passes in silence too.
  ws.set_option(websocket::stream_base::timeout{timeouts.handshake, timeouts.idle, true});
  ws.write_buffer_bytes(buffer_size);
  // One message per frame, however large.
  ws.auto_fragment(false);
}

template <class Ws>
asio::awaitable<std::expected<void, WebSocketError>> upgrade(Ws& ws, const std::string& host,
                                                             const std::string& target, TlsLayer layer,
                                                             const SocketTimeouts& timeouts) {
  log()->info("Upgrading to WebSocket...");
  configure(ws, timeouts);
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

asio::awaitable<std::expected<std::unique_ptr<TlsWs>, WebSocketError>> tls_attempt(
    tcp::socket tcp, ssl::context& config, const std::string& host, TlsLayer layer,
    const SocketTimeouts& timeouts) {
  auto ws = std::make_unique<TlsWs>(std::move(tcp), config);
  auto& stream = ws->next_layer().next_layer();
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
  beast::get_lowest_layer(stream).expires_after(timeouts.handshake);
  co_await stream.async_handshake(ssl::stream_base::client, tuple_awaitable(ec));
  beast::get_lowest_layer(stream).expires_never();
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
    std::vector<tcp::endpoint> endpoints, std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    beast::tcp_stream stream(executor);
    error_code ec;
    // Opens a socket of the address's family, starts a non-blocking connect, waits until the socket is
    // writable and reads its pending error; an address that does not answer in time fails.
    stream.expires_after(limit);
    co_await stream.async_connect(endpoint, tuple_awaitable(ec));
    stream.expires_never();
    if (!ec) co_return stream.release_socket();
    last = ec;
  }
  if (endpoints.empty()) {
    co_return std::unexpected(
        ClientError(IoError{asio::error::invalid_argument, "could not connect to any of the addresses"}));
  }
  co_return std::unexpected(ClientError(websocket_error(last)));
}

asio::awaitable<std::expected<tcp::socket, ClientError>> tcp_connect_any(std::string host, std::uint16_t port,
                                                                         std::chrono::milliseconds limit) {
  log()->info("Establishing TCP connection to {}:{}...", host, port);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  error_code ec;
  const auto results = co_await resolver.async_resolve(host, std::to_string(port), tuple_awaitable(ec));
  if (ec) co_return std::unexpected(ClientError(IoError::from(ec)));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return co_await tcp_connect_endpoints(std::move(endpoints), limit);
}

asio::awaitable<std::expected<Socket, ClientError>> socket_connect(std::string url,
                                                                   std::shared_ptr<ssl::context> tls_config,
                                                                   SocketTimeouts timeouts) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(ClientError(std::move(target.error())));
  const auto& [secure, host, port, host_header, path] = *target;

  auto tcp = co_await tcp_connect_any(host, port, timeouts.handshake);
  if (!tcp) co_return std::unexpected(std::move(tcp.error()));

  if (!secure) {
    auto ws = std::make_unique<PlainWs>(std::move(*tcp));
    if (auto up = co_await upgrade(*ws, host_header, path, TlsLayer::None, timeouts); !up) {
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
    stream = co_await tls_attempt(std::move(*tcp), **builtin, host, TlsLayer::BuiltIn, timeouts);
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
    auto fresh = co_await tcp_connect_endpoints(std::move(same_address), timeouts.handshake);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    stream = co_await tls_attempt(std::move(*fresh), **system, host, TlsLayer::System, timeouts);
    if (!stream) co_return std::unexpected(ClientError(std::move(stream.error())));
    layer = TlsLayer::System;
  }
  if (auto up = co_await upgrade(**stream, host_header, path, layer, timeouts); !up) {
    co_return std::unexpected(ClientError(std::move(up.error())));
  }
  co_return Socket(start(std::move(*stream), layer));
}

namespace {

void receive(Socket::Impl& impl) {
  // Inside the context (socket_recv) the read handlers run by themselves; outside, run them now.
  if (impl.io && !impl.io->get_executor().running_in_this_thread()) runtime::poll_step(*impl.io);
}

// The oldest entry, waiting for one; with a limit, nullopt once no message byte has arrived for
// that long.
asio::awaitable<std::optional<SocketEntry>> next_entry(const std::shared_ptr<Socket::Impl>& impl,
                                                       std::optional<std::chrono::milliseconds> limit) {
  const auto closed = [] {
    return SocketEntry(ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}}));
  };
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    receive(*impl);
    if (!impl->incoming.empty()) {
      SocketEntry entry = std::move(impl->incoming.front());
      impl->incoming.pop_front();
      co_return entry;
    }
    if (impl->finished || impl->dropped) co_return closed();
    auto deadline = asio::steady_timer::time_point::max();
    if (limit) {
      deadline = std::max(since, impl->last_data) + *limit;
      if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    }
    impl->notify.expires_at(deadline);
    error_code ec;
    co_await impl->notify.async_wait(tuple_awaitable(ec));
    if (impl->dropped) co_return closed();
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
  co_return *co_await next_entry(impl, std::nullopt);
}

asio::awaitable<std::optional<SocketEntry>> socket_recv_within(Socket& socket,
                                                               std::chrono::milliseconds limit) {
  const std::shared_ptr<Socket::Impl> impl = socket.impl_;
  if (!impl) co_return ClientError(WebSocketError{WebSocketError::Kind::AlreadyClosed, {}});
  co_return co_await next_entry(impl, limit);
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
