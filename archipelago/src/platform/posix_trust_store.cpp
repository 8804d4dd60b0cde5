// On POSIX the system store is OpenSSL's default verify paths (the distribution's bundle), which also
// honour SSL_CERT_FILE and SSL_CERT_DIR.
#include "platform/trust_store.hpp"

namespace archipelago::platform {

std::expected<void, WebSocketError> trust_system_store(boost::asio::ssl::context& context) {
  boost::system::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) return std::unexpected(websocket_error(ec, TlsLayer::System));
  return {};
}

}  // namespace archipelago::platform
