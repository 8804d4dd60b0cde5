#include <cstdlib>

#include "platform/environment.hpp"

namespace dovemark::testing::platform {

std::optional<std::string> get_environment(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return value;
  return std::nullopt;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

}  // namespace dovemark::testing::platform
