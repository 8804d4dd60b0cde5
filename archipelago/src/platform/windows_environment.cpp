#include <windows.h>

#include <string_view>
#include <vector>

#include "archipelago/platform/environment.hpp"
#include "archipelago/platform/windows_text.hpp"

namespace archipelago::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  // The narrow environment is in the ANSI code page; the wide one holds every character.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

}  // namespace archipelago::platform
