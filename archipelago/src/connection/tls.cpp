/*
 * Builds the client-side TLS contexts, one trusting the root certificates compiled into the
 * program and one trusting the system's. Both start from the same base, which requires at least
 * TLS 1.2 and a verified peer, and then gain their roots. A failure at any of these steps yields a
 * WebSocketError instead of a half-configured context.
 */
#include "archipelago/connection/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/trust_store.hpp"

namespace archipelago {
namespace detail {
// Generated at build time (cmake/embedded_roots.cmake).
extern const unsigned char embedded_roots_pem[];
extern const std::size_t embedded_roots_pem_size;
}  // namespace detail

namespace {

namespace ssl = boost::asio::ssl;

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so that a
// leftover is not mistaken for the cause of a later failure.
WebSocketError openssl_error(TlsLayer layer) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return websocket_error(
      boost::system::error_code(static_cast<int>(code), boost::asio::error::get_ssl_category()), layer);
}

std::expected<std::shared_ptr<ssl::context>, WebSocketError> client_context(TlsLayer layer) {
  boost::system::error_code ec;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  // This call reports its failure through the OpenSSL queue, not through ec.
  if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
    return std::unexpected(openssl_error(layer));
  // OpenSSL clients do not enforce verification by default; without this the handshake would go on
  // even when the server's certificate fails the check.
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(websocket_error(ec, layer));
  return context;
}

}  // namespace

std::string_view embedded_roots_pem() noexcept {
  return {reinterpret_cast<const char*>(detail::embedded_roots_pem), detail::embedded_roots_pem_size};
}

std::expected<std::size_t, WebSocketError> trust_embedded_roots(ssl::context& context) {
  const std::string_view pem = embedded_roots_pem();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return std::unexpected(openssl_error(TlsLayer::BuiltIn));
  // Borrowed: the context keeps ownership of the store, so it is not freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // A root listed twice is not an error.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store takes its own reference, so ours is released whether or not the add succeeded.
    X509_free(cert);
  }
  // The loop ends with "no start line" at the end of the bundle; that is its normal end.
  ERR_clear_error();
  // A bundle that yields nothing fails here, not later as a verification error in the handshake.
  if (added == 0)
    return std::unexpected(WebSocketError{WebSocketError::Kind::Tls, "built-in TLS: no root certificates"});
  return added;
}

std::expected<std::shared_ptr<ssl::context>, WebSocketError> builtin_tls_config() {
  auto context = client_context(TlsLayer::BuiltIn);
  if (!context) return context;
  if (auto added = trust_embedded_roots(**context); !added) return std::unexpected(added.error());
  return context;
}

std::expected<std::shared_ptr<ssl::context>, WebSocketError> system_tls_config() {
  auto context = client_context(TlsLayer::System);
  if (!context) return context;
  // OpenSSL's default verify paths honour SSL_CERT_FILE and SSL_CERT_DIR on every platform; on POSIX
  // they are the system store itself.
  boost::system::error_code ec;
  (*context)->set_default_verify_paths(ec);
  if (ec) return std::unexpected(websocket_error(ec, TlsLayer::System));
  if (auto added = platform::add_system_roots(**context); !added) return std::unexpected(added.error());
  return context;
}

}  // namespace archipelago
