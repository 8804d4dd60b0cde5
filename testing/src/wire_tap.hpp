#pragma once
// The wire tap: a stream layer beneath the host's WebSocket layer (above TLS) that reads the frame
// headers of the bytes a connection receives, so that the host can tell how a message came over the
// wire, and that can turn the connection silent (bytes read and dropped). Raw frames are written
// through it, past the WebSocket layer, as they stand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace dovemark::testing::detail {

// Reads the frame headers out of the raw byte stream a WebSocket server receives.
struct WireParser {
  struct Frame {
    std::uint8_t opcode;
    bool rsv1;
  };

  bool active = false;  // set once the upgrade is done; the HTTP request is not parsed
  bool silent = false;  // what arrives is dropped unread: no message is handled, no ping answered
  std::vector<std::uint8_t> header;
  std::uint64_t skip = 0;
  std::vector<Frame> frames;

  void feed(const std::uint8_t* p, std::size_t n);
  // The wire frames of the data message numbered `index` (from 0): whether its first frame is
  // compressed, and how many frames it took (its first frame and the continuation frames after it).
  std::pair<bool, std::size_t> message(std::size_t index) const;
};

template <class Next>
class WireTap {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit WireTap(WireParser& parser, Args&&... args)
      : next_(std::forward<Args>(args)...), parser_(parser) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) { read(std::move(handler), buffers); }, token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class Handler, class Buffers>
  void read(Handler handler, const Buffers& buffers) {
    next_.async_read_some(buffers, [this, buffers, handler = std::move(handler)](boost::system::error_code ec,
                                                                                 std::size_t n) mutable {
      // A silent server reads on, so that the peer's bytes never reach the WebSocket layer.
      if (!ec && parser_.silent) return read(std::move(handler), buffers);
      if (parser_.active) {
        std::size_t left = n;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
          const boost::asio::const_buffer b(*it);
          const std::size_t k = std::min(left, b.size());
          parser_.feed(static_cast<const std::uint8_t*>(b.data()), k);
          left -= k;
        }
      }
      std::move(handler)(ec, n);
    });
  }

  Next next_;
  WireParser& parser_;
};

template <class Next>
void teardown(boost::beast::role_type role, WireTap<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, WireTap<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// Writes the bytes as they stand beneath the WebSocket layer (a frame cut short, say).
template <class Next, class Token>
auto async_write_raw(WireTap<Next>& stream, boost::asio::const_buffer bytes, Token&& token) {
  return boost::asio::async_write(stream, bytes, std::forward<Token>(token));
}

}  // namespace dovemark::testing::detail
