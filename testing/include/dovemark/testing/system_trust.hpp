#pragma once
// The operating system's trust store, as the second TLS attempt of a wss connect sees it, set for the
// lifetime of the object: given a CA certificate, the store trusts it as well; given none, the store
// trusts nothing that a test server presents. It works through SSL_CERT_FILE, which that attempt
// honours on every platform (on Windows beside the certificate store "ROOT", which a test cannot
// change under Wine).

#include <memory>
#include <optional>
#include <string_view>

namespace dovemark::testing {

class ScopedSystemTrust {
 public:
  explicit ScopedSystemTrust(std::optional<std::string_view> ca_pem);
  ~ScopedSystemTrust();
  ScopedSystemTrust(const ScopedSystemTrust&) = delete;
  ScopedSystemTrust& operator=(const ScopedSystemTrust&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dovemark::testing
