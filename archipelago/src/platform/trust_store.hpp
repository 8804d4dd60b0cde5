#pragma once
// The operating system's root certificates where OpenSSL's default verify paths do not already hold
// them, added to a TLS client configuration for the second attempt.

#include <expected>

#include <boost/asio/ssl/context.hpp>

#include "archipelago/error.hpp"

namespace archipelago::platform {

std::expected<void, WebSocketError> add_system_roots(boost::asio::ssl::context& context);

}  // namespace archipelago::platform
