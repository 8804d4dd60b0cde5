// The C runtime keeps a copy of the environment beside the process's own: both are changed. The
// wide process environment is read back, since the narrow copy holds the ANSI code page.
#include <cstdlib>
#include <vector>

#include <windows.h>

#include "archipelago/platform/windows_text.hpp"
#include "platform/environment.hpp"

namespace dovemark::testing::platform {

using archipelago::platform::narrow;
using archipelago::platform::widen;

std::optional<std::string> get_environment(const std::string& name) {
  const std::wstring wide_name = widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), DWORD(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime cannot hold an empty value (_putenv_s with "" removes the variable); the process
  // environment can.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

}  // namespace dovemark::testing::platform
