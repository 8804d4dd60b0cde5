#include "archipelago/connection/socket.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>

#include "archipelago/logging.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/log_capture.hpp"
#include "dovemark/testing/poll_until.hpp"
#include "dovemark/testing/system_trust.hpp"
#include "dovemark/testing/test_server.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;
using dovemark::testing::Opcode;
using dovemark::testing::OutgoingFrame;
using dovemark::testing::poll_until;
using dovemark::testing::TestServer;
using dovemark::testing::TestServerOptions;
using testing::HasSubstr;
using WsKind = WebSocketError::Kind;

// The owner of the io_context, polling it as the worker does (the test sleeps where the worker would).
class SocketTest : public ::testing::Test {
 protected:
  template <class T>
  std::optional<T> run(asio::awaitable<T> task) {
    // Shared with the task, which may outlive a call that timed out.
    auto result = std::make_shared<std::optional<T>>();
    asio::co_spawn(
        io,
        [task = std::move(task), result]() mutable -> asio::awaitable<void> {
          result->emplace(co_await std::move(task));
        },
        asio::detached);
    pump([&] { return result->has_value(); });
    return std::move(*result);
  }

  template <class Done>
  bool pump(Done done) {
    return poll_until(io, done);
  }

  Socket connect(const std::string& url, std::shared_ptr<asio::ssl::context> config = nullptr) {
    auto socket = run(socket_connect(url, std::move(config)));
    EXPECT_TRUE(socket.has_value()) << "connect did not finish";
    if (!socket) return {};
    EXPECT_TRUE(socket->has_value()) << socket->error().message();
    return socket->has_value() ? std::move(**socket) : Socket();
  }

  ClientError connect_error(const std::string& url) {
    auto socket = run(socket_connect(url));
    if (!socket || socket->has_value()) {
      ADD_FAILURE() << "connect to " << url << " did not fail";
      return ClientError::Elsewhere{};
    }
    return std::move(socket->error());
  }

  // Receives until `count` entries are queued.
  void receive_until(Socket& socket, std::size_t count) {
    pump([&] {
      socket_receive(socket);
      return socket.incoming().size() >= count;
    });
  }

  dovemark::testing::LogCapture logs;
  asio::io_context io;
};

std::string print_text(const SocketEntry& entry) {
  const auto* message = std::get_if<protocol::ServerMessage>(&entry);
  if (message == nullptr) return "error: " + std::get<ClientError>(entry).message();
  const auto* print = std::get_if<protocol::PlainPrint>(message);
  return print ? print->text : std::string(protocol::command_name(*message));
}

std::string print_frame(std::string_view text) {
  return R"([{"cmd":"Print","text":")" + std::string(text) + R"("}])";
}

// A whole unmasked text frame of a short text, as a server puts it on the wire.
std::string text_frame_bytes(std::string_view text) {
  EXPECT_LT(text.size(), 126u);
  return std::string{'\x81', static_cast<char>(text.size())} + std::string(text);
}

TEST_F(SocketTest, ConnectsOverWsWithTheHandshakeSettings) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  EXPECT_EQ(socket.tls_layer(), TlsLayer::None);
  const auto headers = server.request_headers(0);
  ASSERT_TRUE(headers.contains("sec-websocket-extensions"));
  const std::string offer = headers.at("sec-websocket-extensions");
  EXPECT_THAT(offer, HasSubstr("permessage-deflate"));
  EXPECT_THAT(offer, HasSubstr("server_max_window_bits=11"));
  EXPECT_THAT(offer, HasSubstr("client_max_window_bits=11"));
  EXPECT_THAT(offer, Not(HasSubstr("no_context_takeover")));
  EXPECT_EQ(headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(
      logs.contains("Establishing TCP connection to 127.0.0.1:" + std::to_string(server.port()) + "..."));
  EXPECT_TRUE(logs.contains("Upgrading to WebSocket..."));
  EXPECT_TRUE(logs.contains("WebSocket response: 101 Switching Protocols\n{"));
}

TEST_F(SocketTest, AnAddressWithoutPortUsesTheDefaultPort) {
  for (const std::string url : {"ws://127.0.0.1", "wss://127.0.0.1/"}) {
    run(socket_connect(url));
    EXPECT_TRUE(logs.contains("Establishing TCP connection to 127.0.0.1:38281...")) << url;
  }
}

TEST_F(SocketTest, MalformedUrlsFailWithUrlErrors) {
  for (const std::string url : {"ws://exa mple.com/", "http://127.0.0.1:1/", "ws:///path",
                                "ws://127.0.0.1:65536/", "ws://127.0.0.1:99999", "wss://127.0.0.1:0"}) {
    const ClientError error = connect_error(url);
    ASSERT_EQ(error.kind(), ClientError::Kind::WebSocket) << url;
    EXPECT_EQ(std::get<WebSocketError>(error.value).kind, WsKind::Url) << url;
    EXPECT_THAT(error.message(), testing::StartsWith("URL error: ")) << url;
  }
}

TEST_F(SocketTest, ARefusedUpgradeGivesTheHttpStatus) {
  TestServer server({.refuse_upgrade_with = 403});
  const ClientError error = connect_error(server.url());
  ASSERT_EQ(error.kind(), ClientError::Kind::WebSocket);
  EXPECT_EQ(error.message(), "HTTP error: 403 Forbidden");
}

TEST_F(SocketTest, WssFallsBackToTheSystemStoreOnAFreshConnection) {
  TestServer server({.tls = true});
  dovemark::testing::ScopedSystemTrust trust(server.ca_pem());
  Socket socket = connect(server.url("localhost"));
  ASSERT_TRUE(server.wait_for_connection());
  EXPECT_EQ(socket.tls_layer(), TlsLayer::System);
  // The compiled-in roots do not hold the test CA: the first handshake failed, and the second ran on a
  // new TCP connection.
  EXPECT_EQ(server.tcp_accepts(), 2u);
  EXPECT_TRUE(logs.contains("Built-in TLS failed: TLS error: built-in TLS: certificate verify failed"));
  EXPECT_TRUE(
      logs.contains("Using the system TLS because the built-in TLS client is unavailable or declined"));

  ASSERT_TRUE(server.send_text(0, print_frame("over tls")));
  receive_until(socket, 1);
  ASSERT_EQ(socket.incoming().size(), 1u);
  EXPECT_EQ(print_text(socket.incoming().front()), "over tls");
}

TEST_F(SocketTest, WssChecksAnIpLiteralHostAsAnAddress) {
  TestServer server({.tls = true, .addresses = {"127.0.0.1", "127.0.0.2", "::1"}});
  dovemark::testing::ScopedSystemTrust trust(server.ca_pem());
  connect("wss://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.tcp_accepts(), 2u);
  connect("wss://[::1]:" + std::to_string(server.port()));
  EXPECT_EQ(server.tcp_accepts(), 4u);

  // 127.0.0.2 is not in the certificate: the system attempt fails too, and there is no third.
  const ClientError error = connect_error("wss://127.0.0.2:" + std::to_string(server.port()));
  EXPECT_THAT(error.message(), testing::StartsWith("TLS error: system TLS: certificate verify failed"));
  EXPECT_EQ(server.tcp_accepts(), 6u);
}

TEST_F(SocketTest, WssWithoutTrustFailsWithTheSystemError) {
  TestServer server({.tls = true});
  dovemark::testing::ScopedSystemTrust trust(std::nullopt);
  const ClientError error = connect_error(server.url("localhost"));
  ASSERT_EQ(error.kind(), ClientError::Kind::WebSocket);
  EXPECT_EQ(std::get<WebSocketError>(error.value).kind, WsKind::Tls);
  EXPECT_THAT(error.message(), testing::StartsWith("TLS error: system TLS: "));
  EXPECT_EQ(server.tcp_accepts(), 2u);
}

TEST_F(SocketTest, AGivenTlsConfigurationServesTheFirstAttemptButCannotTurnOffTheChecks) {
  TestServer server({.tls = true, .addresses = {"127.0.0.1", "127.0.0.2"}});
  auto config = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  config->add_certificate_authority(asio::buffer(server.ca_pem()));
  // Verification is on even though the configuration leaves it off and accepts every chain.
  config->set_verify_mode(asio::ssl::verify_none);
  config->set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
  Socket socket = connect(server.url("localhost"), config);
  EXPECT_EQ(socket.tls_layer(), TlsLayer::BuiltIn);
  EXPECT_EQ(server.tcp_accepts(), 1u);

  dovemark::testing::ScopedSystemTrust trust(std::nullopt);
  TestServer other({.tls = true});  // signed by a CA the configuration does not hold
  for (const std::string& url :
       {other.url("localhost"), "wss://127.0.0.2:" + std::to_string(server.port())}) {
    auto failed = run(socket_connect(url, config));
    ASSERT_TRUE(failed.has_value()) << url;
    ASSERT_FALSE(failed->has_value()) << url;
    EXPECT_THAT(failed->error().message(), testing::StartsWith("TLS error: system TLS: ")) << url;
    EXPECT_TRUE(logs.contains("Built-in TLS failed: TLS error: built-in TLS: certificate verify failed"))
        << url;
  }
}

TEST_F(SocketTest, TriesEveryAddressInOrderUntilOneAccepts) {
  TestServer server;
  const auto port = server.port();
  // Only the last address listens: 127.0.0.2 and ::1 refuse.
  std::vector<asio::ip::tcp::endpoint> endpoints = {
      {asio::ip::make_address("127.0.0.2"), port},
      {asio::ip::make_address("::1"), port},
      {asio::ip::make_address("127.0.0.1"), port},
  };
  auto tcp = run(tcp_connect_endpoints(endpoints));
  ASSERT_TRUE(tcp.has_value());
  ASSERT_TRUE(tcp->has_value()) << tcp->error().message();
  EXPECT_EQ((*tcp)->remote_endpoint(), endpoints.back());

  auto none = run(tcp_connect_endpoints({}));
  ASSERT_TRUE(none.has_value());
  ASSERT_FALSE(none->has_value());
  EXPECT_EQ(none->error().kind(), ClientError::Kind::Io);
  EXPECT_EQ(none->error().message(), "could not connect to any of the addresses");
}

TEST_F(SocketTest, ConnectsToTheLastAddressTheResolverGives) {
  // Listen only on the resolver's last address for "localhost".
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve("localhost", "0");
  ASSERT_FALSE(results.empty());
  std::string last;
  for (const auto& entry : results) last = entry.endpoint().address().to_string();
  TestServer server({.addresses = {last}});
  connect("ws://localhost:" + std::to_string(server.port()));
  EXPECT_TRUE(server.wait_for_connection());
}

TEST_F(SocketTest, ConnectFailuresKeepTheOperatingSystemText) {
  // A port bound but not listening refuses, and no other process is given it meanwhile.
  asio::ip::tcp::acceptor held(io);
  held.open(asio::ip::tcp::v4());
  held.bind({asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = held.local_endpoint().port();
  const ClientError refused = connect_error("ws://127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(refused.kind(), ClientError::Kind::WebSocket);
  EXPECT_EQ(std::get<WebSocketError>(refused.value).kind, WsKind::Io);
  EXPECT_EQ(refused.message(),
            "IO error: " + boost::system::error_code(asio::error::connection_refused).message());

  // A name that does not resolve is an I/O error outside the WebSocket client.
  EXPECT_EQ(connect_error("ws://no-such-host.invalid:1").kind(), ClientError::Kind::Io);
}

TEST_F(SocketTest, FramesBecomeEntriesInArrivalOrder) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  const std::string three =
      R"([{"cmd":"Print","text":"a"},{"cmd":"Print","text":"b"},{"cmd":"Print","text":"c"}])";
  ASSERT_TRUE(server.send(0, {
                                 {Opcode::Text, "[]"},
                                 {Opcode::Text, three},
                                 {Opcode::Text, "[1]"},
                                 {Opcode::Binary, std::string("\x01\x02", 2)},
                                 {Opcode::Text, print_frame("d")},
                                 {Opcode::Ping, "are you there"},
                             }));
  // The pong to the last frame shows that every frame has reached the socket; one receive takes all.
  ASSERT_TRUE(pump([&] { return !server.frames(0).empty(); }));
  socket_receive(socket);
  ASSERT_EQ(socket.incoming().size(), 6u);
  EXPECT_EQ(print_text(socket.incoming()[0]), "a");
  EXPECT_EQ(print_text(socket.incoming()[1]), "b");
  EXPECT_EQ(print_text(socket.incoming()[2]), "c");
  const auto& bad = std::get<ClientError>(socket.incoming()[3]);
  ASSERT_EQ(bad.kind(), ClientError::Kind::ProtocolViolation);
  const auto& violation = std::get<ProtocolViolation>(bad.value);
  ASSERT_TRUE(std::holds_alternative<ProtocolViolation::Deserialize>(violation.value));
  EXPECT_EQ(std::get<ProtocolViolation::Deserialize>(violation.value).frame, "[1]");
  EXPECT_THAT(bad.message(), testing::EndsWith("\n[1]"));
  const auto& binary = std::get<ClientError>(socket.incoming()[4]);
  EXPECT_EQ(binary.message(), "Archipelago server violated the expected protocol: unexpected binary message");
  EXPECT_EQ(std::get<ProtocolViolation::BinaryMessage>(std::get<ProtocolViolation>(binary.value).value).bytes,
            (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(print_text(socket.incoming()[5]), "d");
  EXPECT_EQ(server.frames(0).front().opcode, Opcode::Pong);
  EXPECT_TRUE(logs.contains("--> []"));
}

// A message many times the read buffer's size is read whole, and the buffer serves the frames after
// it: a smaller one that fails keeps its own text, not the large one's.
TEST_F(SocketTest, ADataPackageLargerThanTheReadBufferAndTheFramesAfterIt) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  const auto games =
      dovemark::testing::generate_games({.games = 3, .items_per_game = 2000, .locations_per_game = 3000});
  const std::string package = dovemark::testing::datapackage_frame(games);
  ASSERT_GT(package.size(), 400'000u);
  ASSERT_TRUE(
      server.send(0, {{Opcode::Text, package}, {Opcode::Text, "[2]"}, {Opcode::Text, print_frame("e")}}));
  receive_until(socket, 3);
  ASSERT_EQ(socket.incoming().size(), 3u);
  const auto* message = std::get_if<protocol::ServerMessage>(&socket.incoming()[0]);
  ASSERT_NE(message, nullptr) << print_text(socket.incoming()[0]);
  const auto& read = std::get<protocol::DataPackage>(*message).data.games;
  ASSERT_EQ(read.size(), games.size());
  for (const auto& game : games) {
    const protocol::GameData& data = read.at(Name(game.name));
    EXPECT_EQ(data.checksum, game.checksum);
    ASSERT_EQ(data.item_name_to_id.size(), game.item_name_to_id.size());
    ASSERT_EQ(data.location_name_to_id.size(), game.location_name_to_id.size());
    for (const auto& [name, id] : game.location_name_to_id)
      EXPECT_EQ(data.location_name_to_id.at(Name(name)), id);
  }
  const auto& bad = std::get<ClientError>(socket.incoming()[1]);
  EXPECT_EQ(std::get<ProtocolViolation::Deserialize>(std::get<ProtocolViolation>(bad.value).value).frame,
            "[2]");
  EXPECT_EQ(print_text(socket.incoming()[2]), "e");
}

// The frame limit is the wire frame's: 15 MiB in one plain frame is read, and so is a 17 MiB
// message whose compressed frame is small; a frame after each is still read. The large message
// takes more than one receive (each takes a share of it), and none of them holds the caller long.
TEST_F(SocketTest, LargeMessagesWithinTheFrameLimitAreRead) {
  const struct {
    bool deflate;
    std::size_t size;
  } cases[] = {{false, 15 * 1024 * 1024}, {true, 17 * 1024 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TestServer server({.deflate = c.deflate});
    Socket socket = connect(server.url());
    ASSERT_TRUE(server.wait_for_connection());
    const std::string text(c.size, 'm');
    auto sending = std::async(std::launch::async, [&] {
      return server.send(0, {{Opcode::Text, print_frame(text)}, {Opcode::Text, print_frame("after")}});
    });
    std::size_t receives = 0;
    pump([&] {
      ++receives;
      socket_receive(socket);
      return socket.incoming().size() >= 2;
    });
    // (Under a sanitiser the server may take longer to write than its send waits for.)
    sending.wait();
    ASSERT_EQ(socket.incoming().size(), 2u);
    EXPECT_EQ(print_text(socket.incoming()[0]), text);
    EXPECT_EQ(print_text(socket.incoming()[1]), "after");
    EXPECT_GT(receives, 2u);
  }
}

TEST_F(SocketTest, ACloseFrameIsTheLastEntry) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  ASSERT_TRUE(server.send(0, {{Opcode::Text, print_frame("bye")}, {Opcode::Close, "done"}}));
  receive_until(socket, 2);
  ASSERT_EQ(socket.incoming().size(), 2u);
  EXPECT_EQ(print_text(socket.incoming()[0]), "bye");
  EXPECT_EQ(print_text(socket.incoming()[1]), "error: Connection closed normally");
  EXPECT_TRUE(logs.contains("--> [closed]"));

  socket.take_incoming();
  // Nothing more comes while the close handshake ends: once the close answer, the read and the
  // teardown behind it have all completed, the context has nothing left to run and stops.
  ASSERT_TRUE(pump([&] {
    socket_receive(socket);
    return io.stopped();
  }));
  EXPECT_TRUE(socket.incoming().empty());
  const auto sent = socket_send(socket, protocol::Sync{});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "Trying to work with closed connection");
  // Nothing more will come: recv says so instead of waiting for ever.
  const auto entry = run(socket_recv(socket));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(print_text(*entry), "error: Trying to work with closed connection");
}

// A WebSocket peer that sends a close frame right after the upgrade and then neither answers nor
// shuts the TCP connection: the client's close handshake never completes.
class CloseAndHold {
 public:
  CloseAndHold() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CloseAndHold() { thread_.join(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void serve() {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket = acceptor_.accept(ec);
    if (ec) return;
    std::string request;
    asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    const std::string field = "Sec-WebSocket-Key: ";
    const auto at = request.find(field);
    if (ec || at == std::string::npos) return;
    const std::string key = request.substr(at + field.size(), request.find("\r\n", at) - at - field.size()) +
                            "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    unsigned char accept[64];
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    const std::string response =
        std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n") +
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " + reinterpret_cast<const char*>(accept) + "\r\n\r\n" +
        std::string("\x88\x02\x03\xe8", 4);  // close, code 1000
    asio::write(socket, asio::buffer(response), ec);
    // Hold the connection, reading whatever comes, until the client drops it.
    char sink[256];
    while (!ec) socket.read_some(asio::buffer(sink), ec);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(SocketTest, ACloseFrameIsAnEntryBeforeTheCloseHandshakeEnds) {
  CloseAndHold peer;
  {
    Socket socket = connect(peer.url());
    receive_until(socket, 1);
    ASSERT_EQ(socket.incoming().size(), 1u);
    EXPECT_EQ(print_text(socket.incoming().front()), "error: Connection closed normally");
  }
  io.poll();
}

TEST_F(SocketTest, ALostConnectionIsOneErrorEntry) {
  auto server = std::make_unique<TestServer>();
  Socket socket = connect(server->url());
  ASSERT_TRUE(server->wait_for_connection());
  server.reset();  // drops the TCP connection without a close frame
  // The write of this frame and the next read both fail; only one failure is reported.
  ASSERT_TRUE(socket_send(socket, protocol::Say{"anyone?"}).has_value());
  receive_until(socket, 1);
  pump([&, until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50)] {
    socket_receive(socket);
    return std::chrono::steady_clock::now() > until;
  });
  ASSERT_EQ(socket.incoming().size(), 1u);
  const auto& error = std::get<ClientError>(socket.incoming().front());
  EXPECT_EQ(error.kind(), ClientError::Kind::WebSocket);
  EXPECT_TRUE(logs.contains("--> [error] " + error.message()));
}

TEST_F(SocketTest, RecvWaitsForTheNextEntry) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  std::optional<SocketEntry> entry;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { entry = co_await socket_recv(socket); }, asio::detached);
  for (int i = 0; i < 20; ++i) io.poll();
  EXPECT_FALSE(entry.has_value());
  ASSERT_TRUE(server.send_text(0, print_frame("first") + "\n"));
  ASSERT_TRUE(pump([&] { return entry.has_value(); }));
  EXPECT_EQ(print_text(*entry), "first");
}

TEST_F(SocketTest, OneReceiveTakesEveryFrameThatHasArrived) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  // The frames go out in one write, so they arrive together and wait in the kernel until read: the
  // first receive that finds any of them finds them all, and takes every one in that one call.
  std::string frames;
  for (int i = 0; i < 40; ++i) frames += text_frame_bytes(print_frame(std::to_string(i)));
  ASSERT_TRUE(server.send(0, {{Opcode::Raw, frames}}));
  ASSERT_TRUE(pump([&] {
    socket_receive(socket);
    return !socket.incoming().empty();
  }));
  ASSERT_EQ(socket.incoming().size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(print_text(socket.incoming()[i]), std::to_string(i));
}

// A listener that completes TCP connects but never answers: connects hang in the handshake.
struct SilentListener {
  explicit SilentListener(asio::io_context& io) : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::string url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  }
  asio::ip::tcp::acceptor acceptor;
};

TEST_F(SocketTest, CancellingAPendingConnectEndsIt) {
  SilentListener silent(io);
  for (const std::string& url : {silent.url("ws"), silent.url("wss")}) {
    SCOPED_TRACE(url);
    asio::cancellation_signal cancel;
    bool done = false;
    asio::co_spawn(
        io, socket_connect(url),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, auto) { done = true; }));
    pump([&, until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50)] {
      return std::chrono::steady_clock::now() > until;
    });
    ASSERT_FALSE(done);
    cancel.emit(asio::cancellation_type::terminal);
    EXPECT_TRUE(pump([&] { return done; }));
  }
}

// A connect whose coroutine frame holds `held` for as long as it lives.
asio::awaitable<std::expected<Socket, ClientError>> connect_holding(
    std::string url, [[maybe_unused]] std::shared_ptr<int> held) {
  co_return co_await socket_connect(std::move(url));
}

TEST_F(SocketTest, DroppingTheContextWithAConnectInTlsSetUpIsClean) {
  TestServer server({.tls = true});
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> frame = held;
  bool completed = false;
  {
    asio::io_context own;
    asio::co_spawn(own, connect_holding(server.url("localhost"), std::move(held)),
                   [&](std::exception_ptr, auto) { completed = true; });
    // The server has the TCP connection and the client is building its TLS configuration on the
    // blocking pool (some milliseconds), short of the upgrade.
    ASSERT_TRUE(poll_until(own, [&] {
      return server.tcp_accepts() == 1 && logs.contains("Setting up TLS with the built-in TLS client");
    }));
    ASSERT_FALSE(logs.contains("Upgrading to WebSocket..."));
    ASSERT_FALSE(frame.expired());
  }
  // The connect went with its context, before the configuration it waited for was done: its frame
  // is destroyed and its completion never runs. The pool finishes the configuration later, touching
  // nothing of the context (the sanitizer builds see any touch when the pool is joined at exit).
  EXPECT_TRUE(frame.expired());
  EXPECT_FALSE(completed);

  // Nothing is left half-done: the next connect sets up TLS afresh and completes.
  dovemark::testing::ScopedSystemTrust trust(server.ca_pem());
  Socket socket = connect(server.url("localhost"));
  EXPECT_EQ(socket.tls_layer(), TlsLayer::System);
  EXPECT_TRUE(server.wait_for_connection());
}

TEST_F(SocketTest, AWaitingRecvEndsWhenCancelledOrWhenTheSocketGoes) {
  TestServer server;
  auto socket = std::make_unique<Socket>(connect(server.url()));
  ASSERT_TRUE(server.wait_for_connection());

  asio::cancellation_signal cancel;
  bool cancelled = false;
  asio::co_spawn(
      io, socket_recv(*socket),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, auto) { cancelled = true; }));
  for (int i = 0; i < 20; ++i) io.poll();
  ASSERT_FALSE(cancelled);
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_TRUE(pump([&] { return cancelled; }));

  // Dropped with a large frame still being written and a recv waiting on it.
  std::optional<SocketEntry> entry;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { entry = co_await socket_recv(*socket); }, asio::detached);
  ASSERT_TRUE(socket_send(*socket, protocol::Say{std::string(8 * 1024 * 1024, 'x')}).has_value());
  io.poll();
  socket.reset();
  ASSERT_TRUE(pump([&] { return entry.has_value(); }));
  EXPECT_EQ(print_text(*entry), "error: Trying to work with closed connection");
}

TEST_F(SocketTest, AMovedSocketKeepsItsQueueAndItsWaitingRecv) {
  TestServer server;
  Socket first = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  ASSERT_TRUE(server.send_text(0, print_frame("queued")));
  receive_until(first, 1);

  std::optional<SocketEntry> entry;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { entry = co_await socket_recv(first); }, asio::detached);
  io.poll();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(print_text(*entry), "queued");

  // A recv waits on the first handle; the connection moves on, twice, before the next frame.
  entry.reset();
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { entry = co_await socket_recv(first); }, asio::detached);
  for (int i = 0; i < 20; ++i) io.poll();
  ASSERT_FALSE(entry.has_value());
  Socket second = std::move(first);
  auto third = std::make_unique<Socket>(std::move(second));
  EXPECT_TRUE(first.incoming().empty());
  ASSERT_TRUE(server.send_text(0, print_frame("after the move")));
  ASSERT_TRUE(pump([&] { return entry.has_value(); }));
  EXPECT_EQ(print_text(*entry), "after the move");

  ASSERT_TRUE(server.send_text(0, print_frame("kept")));
  receive_until(*third, 1);
  ASSERT_EQ(third->incoming().size(), 1u);
  Socket fourth = std::move(*third);
  const auto taken = fourth.take_incoming();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(print_text(taken.front()), "kept");
  EXPECT_TRUE(fourth.incoming().empty());
  ASSERT_TRUE(socket_send(fourth, protocol::Say{"still here"}).has_value());
  std::vector<dovemark::testing::ReceivedFrame> frames;
  ASSERT_TRUE(pump([&] { return !(frames = server.frames(0)).empty(); }));
  EXPECT_EQ(frames.back().payload, R"([{"cmd":"Say","text":"still here"}])");
}

TEST_F(SocketTest, EachMessageGoesOutAsOneTextFrame) {
  for (const bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflate" : "no deflate");
    TestServer server({.deflate = deflate});
    Socket socket = connect(server.url());
    ASSERT_TRUE(server.wait_for_connection());
    const std::string long_text(4000, 'a');
    ASSERT_TRUE(socket_send(socket, protocol::Say{"hello"}).has_value());
    ASSERT_TRUE(socket_send(socket, protocol::Say{long_text}).has_value());
    std::vector<dovemark::testing::ReceivedFrame> frames;
    ASSERT_TRUE(pump([&] { return (frames = server.frames(0)).size() >= 2; }));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, Opcode::Text);
    EXPECT_EQ(frames[0].payload, R"([{"cmd":"Say","text":"hello"}])");
    EXPECT_EQ(frames[1].payload, R"([{"cmd":"Say","text":")" + long_text + R"("}])");
    for (const auto& frame : frames) EXPECT_EQ(frame.wire_frames, 1u);
    EXPECT_EQ(frames[1].compressed, deflate);
  }
}

TEST_F(SocketTest, TheRoomPasswordNeverReachesTheLog) {
  TestServer server;
  Socket socket = connect(server.url());
  ASSERT_TRUE(server.wait_for_connection());
  protocol::Connect connect_message;
  connect_message.password = "hunter2";
  connect_message.name = Name("Moss");
  ASSERT_TRUE(socket_send(socket, connect_message).has_value());
  std::vector<dovemark::testing::ReceivedFrame> frames;
  ASSERT_TRUE(pump([&] { return !(frames = server.frames(0)).empty(); }));
  EXPECT_THAT(frames[0].payload, HasSubstr(R"("password":"hunter2")"));
  bool logged = false;
  for (const auto& [logger, level, line] : logs.lines()) {
    EXPECT_THAT(line, Not(HasSubstr("hunter2")));
    if (line.starts_with("<-- ")) {
      logged = true;
      EXPECT_THAT(line, HasSubstr(R"("password":"<redacted>")"));
      EXPECT_EQ(line.size(), frames[0].payload.size() + 4 - std::string("hunter2").size() +
                                 std::string("<redacted>").size());
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace archipelago
