#pragma once
// The operating system's trust store, added to a TLS client configuration for the second attempt.

#include <expected>

#include <boost/asio/ssl/context.hpp>

#include "archipelago/client/error.hpp"

namespace archipelago::platform {

std::expected<void, WebSocketError> trust_system_store(boost::asio::ssl::context& context);

}  // namespace archipelago::platform
