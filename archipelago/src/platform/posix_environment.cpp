/*
 * Reads environment variables through getenv, telling unset from empty.
 */
#include <cstdlib>

#include "archipelago/platform/environment.hpp"

namespace archipelago::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv may invalidate the pointer.
  return std::string(value);
}

}  // namespace archipelago::platform
