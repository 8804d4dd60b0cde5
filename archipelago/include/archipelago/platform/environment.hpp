#pragma once
// The process environment, as UTF-8.

#include <optional>
#include <string>

namespace archipelago::platform {

// The variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace archipelago::platform
