// The second TLS attempt also takes OpenSSL's default verify paths on every platform, so SSL_CERT_FILE
// names the bundle that a test adds (a file that does not exist adds nothing).
#include "dovemark/testing/system_trust.hpp"

#include <optional>
#include <string>

#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/test_server.hpp"

namespace dovemark::testing {

struct ScopedSystemTrust::State {
  std::optional<TempPemFile> file;
  std::optional<ScopedEnvironment> cert_file;  // goes first, before its file
};

ScopedSystemTrust::ScopedSystemTrust(std::optional<std::string_view> ca_pem)
    : state_(std::make_unique<State>()) {
  std::string path = "/nonexistent/dovemark-test-ca.pem";
  if (ca_pem) path = state_->file.emplace(*ca_pem).path().string();
  state_->cert_file.emplace("SSL_CERT_FILE", path);
}

ScopedSystemTrust::~ScopedSystemTrust() = default;

}  // namespace dovemark::testing
