#pragma once
// The WebSocket server beneath TestServer and Room: listens on loopback (ws or wss), records every
// frame each connection receives, and writes what it is given through one queue per connection, so
// that frames queued by the test's thread and by the server's own handlers go out in the order queued.
//
// It runs its own io_context on its own thread. The hooks run on that thread, one connection's in the
// order of its frames, with no lock of the host held; they may queue frames (queue() never waits).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dovemark/testing/test_server.hpp"

namespace dovemark::testing::detail {

struct HostOptions {
  bool tls = false;
  std::vector<std::string> addresses = {"127.0.0.1"};
  // 0: the system picks one for the first address; the others take the same.
  std::uint16_t port = 0;
  bool deflate = true;
  std::optional<unsigned> refuse_upgrade_with;
};

struct HostHooks {
  // The WebSocket connection `index` is open and can be written to.
  std::function<void(std::size_t index)> on_open;
  // A data message arrived (control frames are only recorded).
  std::function<void(std::size_t index, const ReceivedFrame& frame)> on_message;
  // The connection ended: closed by either side, dropped, or failed.
  std::function<void(std::size_t index)> on_end;
};

class Host {
 public:
  // Listens at once; throws when it cannot.
  Host(HostOptions options, HostHooks hooks = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::uint16_t port() const noexcept;
  std::string url(std::string_view host) const;
  const std::string& ca_pem() const noexcept;
  std::size_t tcp_accepts() const;
  std::size_t connections() const;

  bool wait_for_connection(std::size_t index, std::chrono::milliseconds timeout);
  std::vector<ReceivedFrame> wait_for_frames(std::size_t index, std::size_t count,
                                             std::chrono::milliseconds timeout);
  std::vector<ReceivedFrame> frames(std::size_t index) const;
  std::map<std::string, std::string> request_headers(std::size_t index) const;

  // Queues the frames; `done` runs on the host's thread with whether all were written (a close frame
  // counts once its handshake is started). False when there is no such connection.
  bool queue(std::size_t index, std::vector<OutgoingFrame> frames, std::function<void(bool)> done = {});
  // Queues and waits until written (at most 5 s).
  bool send(std::size_t index, std::vector<OutgoingFrame> frames);
  // Ends the TCP connection without a close frame.
  void drop(std::size_t index);
  // From now on the connection's bytes are read and dropped: no message is handled, no ping is
  // answered, nothing more is sent but Raw frames already queued.
  void silence(std::size_t index);
  // While set, new TCP connections are held without an answer to their handshake (TLS or upgrade).
  void hang_handshakes(bool hang);
  // At least `count` of the held connections have ended.
  bool wait_for_hung_ended(std::size_t count, std::chrono::milliseconds timeout);
  // Stops listening and drops every connection, handshakes in progress included.
  void stop();
  // Listens again on the same port; false when it cannot be bound.
  bool start();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace dovemark::testing::detail
