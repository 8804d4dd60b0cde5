#pragma once
// The TLS client configurations of the two attempts of a wss connect.
//
// The first attempt trusts the root certificates compiled into the program (Debian's ca-certificates
// bundle at build time), so that it works the same on every machine. The second attempt trusts the
// operating system's store (on Windows the certificate store "ROOT"), with OpenSSL's default verify
// paths, which honour SSL_CERT_FILE and SSL_CERT_DIR. Both verify the peer's certificate; the host name
// is checked per connection.

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "archipelago/error.hpp"

namespace archipelago {

// The compiled-in PEM bundle.
std::string_view embedded_roots_pem() noexcept;

// Adds every certificate of the compiled-in bundle to the context's trust store; the number added.
std::expected<std::size_t, WebSocketError> trust_embedded_roots(boost::asio::ssl::context& context);

// A new client configuration that trusts only the compiled-in roots: TLS 1.2 and 1.3, peer
// verification on, no client certificate.
std::expected<std::shared_ptr<boost::asio::ssl::context>, WebSocketError> builtin_tls_config();

// A new client configuration that trusts the operating system's store, built afresh on every call so
// that it sees the store as it is now.
std::expected<std::shared_ptr<boost::asio::ssl::context>, WebSocketError> system_tls_config();

}  // namespace archipelago
