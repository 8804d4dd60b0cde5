/*
 * Runs a WebSocket server for tests by passing each call to one detail::Host. The constructor
 * builds the host from the options, and the other methods then read its address, wait for
 * connections or frames, and send frames back. Connections are picked by index, so a test normally
 * waits for an index before it asks for that connection's frames or headers.
 */
#include "dovemark/testing/test_server.hpp"

#include "websocket_host.hpp"

#include <optional>
#include <utility>

namespace dovemark::testing {

struct TestServer::State {
  // Empty only until the constructor's emplace, which is why the methods dereference it without a
  // check.
  std::optional<detail::Host> host;
};

TestServer::TestServer(TestServerOptions options) : state_(std::make_shared<State>()) {
  // Port 0 lets the system pick a free port, so tests can run side by side; port() and url() tell
  // which one it was.
  state_->host.emplace(detail::HostOptions{.tls = options.tls,
                                           .addresses = std::move(options.addresses),
                                           .port = 0,
                                           .deflate = options.deflate,
                                           .refuse_upgrade_with = options.refuse_upgrade_with});
}

TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const noexcept {
  return state_->host->port();
}

std::string TestServer::url(std::string_view host) const {
  return state_->host->url(host);
}

const std::string& TestServer::ca_pem() const noexcept {
  return state_->host->ca_pem();
}

std::size_t TestServer::tcp_accepts() const {
  return state_->host->tcp_accepts();
}

bool TestServer::wait_for_connection(std::size_t index, std::chrono::milliseconds timeout) {
  return state_->host->wait_for_connection(index, timeout);
}

std::vector<ReceivedFrame> TestServer::wait_for_frames(std::size_t index, std::size_t count,
                                                       std::chrono::milliseconds timeout) {
  return state_->host->wait_for_frames(index, count, timeout);
}

std::vector<ReceivedFrame> TestServer::frames(std::size_t index) const {
  return state_->host->frames(index);
}

std::map<std::string, std::string> TestServer::request_headers(std::size_t index) const {
  return state_->host->request_headers(index);
}

bool TestServer::send(std::size_t index, std::vector<OutgoingFrame> frames) {
  return state_->host->send(index, std::move(frames));
}

}  // namespace dovemark::testing
