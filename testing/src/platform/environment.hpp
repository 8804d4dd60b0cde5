#pragma once
// The process environment as the C runtime (and so OpenSSL) reads it; it is read back through
// archipelago::platform::environment_variable.

#include <optional>
#include <string>

namespace dovemark::testing::platform {

// Absent removes the variable.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace dovemark::testing::platform
