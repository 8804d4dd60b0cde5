#pragma once
// Test helper: a native bridge over two pipes held by the test.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dovemark/mossling/bridge.hpp"

namespace dovemark::mossling {

// A bridge whose two streams are pipes held by the test: replies are written ahead of the call (the
// pipe buffers them), requests are read back afterwards.
class PipeBridge {
 public:
  PipeBridge() {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) std::abort();
    request_read_ = requests[0];
    reply_write_ = replies[1];
    ::fcntl(request_read_, F_SETFL, O_NONBLOCK);
    bridge.output = fd_sink(requests[1]);
    bridge.input = std::make_unique<BufferedReader>(fd_source(replies[0]));
  }
  ~PipeBridge() {
    ::close(request_read_);
    close_replies();
  }

  void feed(std::string_view bytes) {
    ASSERT_EQ(::write(reply_write_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void close_replies() {
    if (reply_write_ >= 0) ::close(reply_write_);
    reply_write_ = -1;
  }
  std::string requests() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(request_read_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  NativeBridge bridge;

 private:
  int request_read_ = -1;
  int reply_write_ = -1;
};

}  // namespace dovemark::mossling
