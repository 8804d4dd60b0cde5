/*
 * Opens an address with the program Windows associates with it, turning each failure into an error
 * text that names the target.
 */
#include <optional>
#include <string>

#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <fmt/format.h>

#include "archipelago/platform/windows_text.hpp"
#include "platform/opener.hpp"

namespace dovemark::gui::platform {
std::expected<void, std::string> open_with_system(std::string_view target) {
  const std::optional<std::wstring> wide = archipelago::platform::widen_exact(target);
  // Both text that cannot be widened and an empty target stop here, before the shell is asked.
  if (!wide || wide->empty())
    return std::unexpected(fmt::format("Could not open {}: not valid text", target));
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32.
  if (result <= 32) return std::unexpected(fmt::format("Could not open {}: error {}", target, result));
  return {};
}

}  // namespace dovemark::gui::platform
