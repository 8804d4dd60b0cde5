// On Windows the system store is the certificate store "ROOT" of the current user (which includes the
// machine's roots); each of its certificates is added to the OpenSSL store of the configuration.
// OpenSSL's default verify paths, which the configuration also trusts, add only what SSL_CERT_FILE or
// SSL_CERT_DIR name there, since the built-in directory lies below C:\Windows\System32 (see
// scripts/windows-deps) and holds nothing.
// Asio brings in winsock2.h, which must come before windows.h.
#include "platform/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <windows.h>

#include <wincrypt.h>

#include "archipelago/platform/windows_text.hpp"

namespace archipelago::platform {

std::expected<void, WebSocketError> add_system_roots(boost::asio::ssl::context& context) {
  HCERTSTORE system_store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!system_store)
    return std::unexpected(WebSocketError{WebSocketError::Kind::Tls, "system TLS: " + last_error_text()});
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(system_store, cert)) != nullptr) {
    if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    // A certificate OpenSSL cannot read, or one already present, is skipped; the rest still count.
    if (x509) {
      X509_STORE_add_cert(store, x509);
      X509_free(x509);
    }
  }
  ERR_clear_error();
  ::CertCloseStore(system_store, 0);
  return {};
}

}  // namespace archipelago::platform
