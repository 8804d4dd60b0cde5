#pragma once
// A test Archipelago server: a WebSocket server on loopback, plain (ws) or with TLS (wss), that tests
// script frame by frame. It runs its own io_context on its own thread; every call below is made from
// the test's thread, and the waits block with a timeout.
//
// It records every message it receives with its opcode, its payload, and what the wire showed of it:
// whether it arrived compressed (permessage-deflate sets RSV1 on its first frame) and in how many
// frames. The wire view comes from a tap under the WebSocket layer (above TLS) that reads the frame
// headers of the raw byte stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovemark::testing {

// A certificate authority and a server certificate signed by it for "localhost", 127.0.0.1 and ::1,
// made with the OpenSSL API when asked for (fresh keys every time).
struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};
TestCertificates make_test_certificates();

// A PEM text in a temporary file for as long as the object lives (for SSL_CERT_FILE).
class TempPemFile {
 public:
  explicit TempPemFile(std::string_view pem);
  ~TempPemFile();
  TempPemFile(const TempPemFile&) = delete;
  TempPemFile& operator=(const TempPemFile&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Raw: bytes written as they stand beneath the WebSocket layer (a frame cut short, say); never
// received.
enum class Opcode : std::uint8_t { Text, Binary, Ping, Pong, Close, Raw };

struct ReceivedFrame {
  Opcode opcode;
  std::string payload;  // for Close: the reason text
  bool compressed = false;
  std::size_t wire_frames = 1;
};

struct OutgoingFrame {
  Opcode opcode;
  std::string payload;  // for Close: the reason text (sent with code 1000)
};

struct TestServerOptions {
  bool tls = false;
  // Every address listens on the same port, the one the system picks for the first.
  std::vector<std::string> addresses = {"127.0.0.1"};
  bool deflate = true;
  // When set, the upgrade request is answered with this HTTP status instead of 101.
  std::optional<unsigned> refuse_upgrade_with = std::nullopt;
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const noexcept;
  // "ws://{host}:{port}" or "wss://{host}:{port}".
  std::string url(std::string_view host = "127.0.0.1") const;
  // The CA that signed the server's certificate (wss only; empty otherwise).
  const std::string& ca_pem() const noexcept;

  // TCP connections accepted so far, TLS handshakes that failed included.
  std::size_t tcp_accepts() const;

  // Waits until the WebSocket connection numbered `index` (from 0, in accept order) is open.
  bool wait_for_connection(std::size_t index = 0,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until connection `index` has received at least `count` messages; returns all of them so far.
  std::vector<ReceivedFrame> wait_for_frames(std::size_t index, std::size_t count,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<ReceivedFrame> frames(std::size_t index) const;

  // The upgrade request's headers, names in lower case.
  std::map<std::string, std::string> request_headers(std::size_t index) const;

  // Sends the frames in order on connection `index`; returns once all are written to the socket, except
  // a close frame, whose closing handshake is only started.
  bool send(std::size_t index, std::vector<OutgoingFrame> frames);
  bool send_text(std::size_t index, std::string text) {
    return send(index, {{Opcode::Text, std::move(text)}});
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dovemark::testing
