#pragma once
// The client's WebSocket connection to one Archipelago server.
//
// Everything runs on the owner's io_context, which the owner advances with poll() once per worker
// step; nothing here blocks the polling thread. socket_connect and socket_recv are coroutines that
// the connect task awaits; name resolution runs on the resolver's own thread and completes on a
// later poll. The io_context must outlive every Socket made on it.
//
// Receiving: from the end of the connect on, one read is always outstanding, except while a large
// message waits for the next step. Each read takes what the stream holds into a message buffer that
// grows by doubling; once a message is whole its handler (run when the context is polled) turns it
// into entries of the incoming queue, reading the text in place: the messages of a text frame, or
// one error. One socket reads a share per step of 1 MiB, and beyond it as much as the step's first
// 20 ms allow, up to 4 MiB (per poll_step of its context, which socket_receive runs when called
// from outside the context), and goes on at the next, so a large message never holds the polling
// thread for long; every smaller frame that has arrived is queued by the next poll. A frame over 16 MiB ends
// the connection with "Space limit exceeded: ..." (whole messages may reach 64 MiB). Reading stops at the
// first close frame or error, which becomes the last entry.
//
// Time limits: each stage of the connect (TCP, TLS, the upgrade) fails after `handshake`; once open,
// a ping goes out after half of `idle` without a byte from the server, and the connection ends after
// `idle` in silence ("IO error: ...").
//
// Sending: socket_send writes the message as text at once and queues it as one text frame; one write
// chain sends the queue in order, each frame whole. A failed write cannot be returned to the caller
// that queued it, so it ends the connection the same way a failed read does: the failure becomes
// the last entry of the incoming queue at the next receive, and every later send fails at once.
//
// A Socket is a handle: all of its state, the incoming queue included, lives behind one shared
// implementation, so moving a Socket moves only the handle, also while a socket_recv waits on it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "archipelago/error.hpp"
#include "archipelago/protocol/client_message.hpp"
#include "archipelago/protocol/server_message.hpp"

namespace archipelago {

// The port of an address that names none, for ws and wss alike.
inline constexpr std::uint16_t default_port = 38281;

// The time limits of one connection (see above). The defaults leave room for a slow link and a
// busy server, and still tell a player within half a minute that the server has gone.
struct SocketTimeouts {
  std::chrono::milliseconds handshake = std::chrono::seconds(15);
  std::chrono::milliseconds idle = std::chrono::seconds(30);
};

// One entry of the incoming queue.
using SocketEntry = std::variant<protocol::ServerMessage, ClientError>;

class Socket {
 public:
  struct Impl;

  // A socket that holds no connection.
  Socket() noexcept;
  explicit Socket(std::shared_ptr<Impl> impl) noexcept;
  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  // Closes the TCP connection; no close frame is sent.
  ~Socket();

  // The TLS implementation that carries the connection (None for ws).
  TlsLayer tls_layer() const noexcept;

  // The queued entries in arrival order; socket_receive appends. Empty for a Socket without a
  // connection.
  const std::deque<SocketEntry>& incoming() const noexcept;
  // Takes the whole queue at once, leaving it empty.
  std::deque<SocketEntry> take_incoming() noexcept;

 private:
  friend void socket_receive(Socket& socket);
  friend boost::asio::awaitable<SocketEntry> socket_recv(Socket& socket);
  friend boost::asio::awaitable<std::optional<SocketEntry>> socket_recv_within(
      Socket& socket, std::chrono::milliseconds limit);
  friend std::expected<void, ClientError> socket_send(Socket& socket, protocol::ClientMessage message);

  std::shared_ptr<Impl> impl_;
};

// Opens the connection to a "ws://" or "wss://" URL: TCP, TLS for wss, then the WebSocket upgrade.
// For wss the first TLS attempt trusts `tls_config` or, when null, the compiled-in roots; when it
// fails with a TLS error, the second attempt trusts the operating system's store, on a fresh TCP
// connection to the same address (a stream that carried a failed handshake cannot be reused). Both
// verify the certificate and the host name (an IP-literal host as an IP address).
boost::asio::awaitable<std::expected<Socket, ClientError>> socket_connect(
    std::string url, std::shared_ptr<boost::asio::ssl::context> tls_config = nullptr,
    SocketTimeouts timeouts = {});

// Resolves "host:port" and connects to the first address that accepts, trying them in the
// resolver's order, each within `limit`. A connect failure is a WebSocket I/O error holding the last
// address's error; a failed resolution, or no address at all, is an Io error.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ClientError>> tcp_connect_any(
    std::string host, std::uint16_t port, std::chrono::milliseconds limit = SocketTimeouts{}.handshake);

// The loop of tcp_connect_any over addresses already resolved.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ClientError>> tcp_connect_endpoints(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints,
    std::chrono::milliseconds limit = SocketTimeouts{}.handshake);

// Advances the socket's reads by one step from outside its context: runs one step of the context,
// which appends the entries that are available now to the incoming queue, up to this step's share of
// a large message (the rest comes at the next call; a text of a MiB or more is read off the calling
// thread and comes at a later call). Inside the context the reads advance by themselves and this
// does nothing. Never waits.
void socket_receive(Socket& socket);

// The oldest entry, waiting until there is one. Once reading has stopped and the queue is empty it
// returns "Trying to work with closed connection" rather than wait for ever; so it does when the
// Socket is dropped while it waits. A Socket moved elsewhere meanwhile keeps serving the wait: the
// wait holds the connection, not the handle it was given. Cancelling the awaiting coroutine
// (terminal cancellation) ends the wait.
boost::asio::awaitable<SocketEntry> socket_recv(Socket& socket);

// socket_recv that gives up, with nullopt, once no message byte has arrived for `limit`: a message
// still arriving keeps it waiting.
boost::asio::awaitable<std::optional<SocketEntry>> socket_recv_within(Socket& socket,
                                                                      std::chrono::milliseconds limit);

// Queues the message as one text frame holding a one-element JSON array. Fails at once when the
// connection has already ended.
std::expected<void, ClientError> socket_send(Socket& socket, protocol::ClientMessage message);

}  // namespace archipelago
