#include <string>

#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/opener.hpp"

namespace dovemark::gui::platform {
namespace {

std::wstring utf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                      length);
  return wide;
}

}  // namespace

std::expected<void, std::string> open_with_system(std::string_view target) {
  const std::wstring wide = utf16(target);
  if (wide.empty()) return std::unexpected(fmt::format("Could not open {}: not valid text", target));
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32.
  if (result <= 32) return std::unexpected(fmt::format("Could not open {}: error {}", target, result));
  return {};
}

}  // namespace dovemark::gui::platform
