#include "runtime/blocking.hpp"

#include <openssl/ssl.h>

namespace archipelago::runtime {

boost::asio::thread_pool& blocking_pool() {
  static const bool openssl_ready = OPENSSL_init_ssl(0, nullptr) == 1;
  // One connection never has two file operations in flight; a second thread keeps a slow TLS
  // configuration build from holding up another connection's cache.
  static boost::asio::thread_pool pool(2);
  (void)openssl_ready;
  return pool;
}

}  // namespace archipelago::runtime
