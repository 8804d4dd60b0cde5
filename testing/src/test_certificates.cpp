// The test certificate authority and server certificate, made with the OpenSSL API, and the
// temporary PEM file that hands a CA to SSL_CERT_FILE.
#include "dovemark/testing/test_server.hpp"

#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <type_traits>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dovemark::testing {
namespace {

// The free function is part of the type, so the pointer stores no deleter and cannot be built
// without one.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context gives OpenSSL the subject and issuer, from which it computes values such as "hash"
// and "keyid:always". X509_add_ext stores a copy, so ext is still freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// A null issuer makes a self-signed CA; otherwise the result is a server certificate signed with
// issuer_key. Pass issuer and issuer_key together or leave both null.
Cert new_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                     long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago, which tolerates small clock differences, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // For the CA this must follow the CN entry, since its issuer is a copy of its own subject.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Covers the host name and both loopback addresses, so a client may connect by any of the
    // three.
    add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Hashes the public key, which must be set by now. The server's authority identifier is then
  // read from the CA's copy of this extension.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Comes last because the signature covers all the fields above. X509_sign returns the
  // signature's size, hence the test for more than 0.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string pem_of(X509* cert) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the private key unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// The CA comes first because the server certificate needs its name, key identifier and key. The
// CA's private key is not returned.
TestCertificates make_test_certificates() {
  Key ca_key = new_key();
  Cert ca = new_certificate("Dovemark Test CA", ca_key.get(), nullptr, nullptr, 1);
  Key server_key = new_key();
  Cert server = new_certificate("localhost", server_key.get(), ca.get(), ca_key.get(), 2);
  return {pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

TempPemFile::TempPemFile(std::string_view pem) {
  static std::atomic<unsigned> counter = 0;
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("dovemark-test-ca-" + std::to_string(random()) + "-" + std::to_string(counter++) + ".pem");
  // The temporary stream closes at the end of this statement, so the data is flushed before the
  // path is used.
  std::ofstream(path_, std::ios::binary) << pem;
}

TempPemFile::~TempPemFile() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace dovemark::testing
