/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion calls and turns Windows error codes
 * into UTF-8 text. Each conversion asks the API twice, first without a buffer to learn the length,
 * then to fill a string of that length.
 */
#include "archipelago/platform/windows_text.hpp"

#include <windows.h>

#include <fmt/format.h>

namespace archipelago::platform {

namespace {

std::optional<std::wstring> widen_with(std::string_view utf8, DWORD flags) {
  // The API returns 0 for an empty input just as for a failure, so without this line widen_exact
  // would report an empty text as malformed.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, out.data(), length);
  return out;
}

}  // namespace

// With no flags set, Windows puts U+FFFD in place of malformed bytes, so the caller is not told
// about them; widen_exact is the strict form.
std::wstring widen(std::string_view utf8) {
  return widen_with(utf8, 0).value_or(std::wstring());
}

// The flag makes the sizing call return 0 on malformed UTF-8, which comes back as nullopt.
std::optional<std::wstring> widen_exact(std::string_view utf8) {
  return widen_with(utf8, MB_ERR_INVALID_CHARS);
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // Windows allocates the text itself and stores its address through the cast pointer, so it has
  // to be released with LocalFree. Inserts such as %1 stay as they are, since no arguments are
  // passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return fmt::format("Windows error {}", code);
  std::wstring_view text(buffer, length);
  // Without the line break and the full stop, as std::system_category() gives the same texts.
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.remove_suffix(1);
  // The view points into the Windows buffer, so the text must be copied out before that is freed.
  std::string out = narrow(text);
  ::LocalFree(buffer);
  return out;
}

// Call it directly after the failing call, as a later Windows call can replace the thread's error
// code.
std::string last_error_text() {
  return windows_error_text(::GetLastError());
}

}  // namespace archipelago::platform
