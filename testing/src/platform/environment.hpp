#pragma once
// The process environment as the C runtime (and so OpenSSL) reads it.

#include <optional>
#include <string>

namespace dovemark::testing::platform {

std::optional<std::string> get_environment(const std::string& name);
// Absent removes the variable.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace dovemark::testing::platform
