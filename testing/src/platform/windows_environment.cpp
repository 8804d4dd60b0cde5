// The C runtime keeps a copy of the environment beside the process's own: both are changed.
#include <cstdlib>

#include <windows.h>

#include "archipelago/platform/windows_text.hpp"
#include "platform/environment.hpp"

namespace dovemark::testing::platform {

using archipelago::platform::widen;

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime cannot hold an empty value (_putenv_s with "" removes the variable); the process
  // environment can.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

}  // namespace dovemark::testing::platform
