/*
 * Sets or removes one variable with setenv and unsetenv; a value already there is overwritten.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace dovemark::testing::platform {

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

}  // namespace dovemark::testing::platform
