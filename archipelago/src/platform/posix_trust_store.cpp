// On POSIX the system store is OpenSSL's default verify paths (the distribution's bundle), which the
// configuration already trusts: nothing more to add.
#include "platform/trust_store.hpp"

namespace archipelago::platform {

std::expected<void, WebSocketError> add_system_roots(boost::asio::ssl::context&) {
  return {};
}

}  // namespace archipelago::platform
