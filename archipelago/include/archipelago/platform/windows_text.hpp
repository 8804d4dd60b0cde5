#pragma once
// Text at the Windows API boundary, for the windows_*.cpp platform files only: the program works in
// UTF-8 throughout, Windows takes and gives UTF-16.

#include <optional>
#include <string>
#include <string_view>

namespace archipelago::platform {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-8 to UTF-16 for text that must be passed on exactly; nullopt when it is not UTF-8.
std::optional<std::wstring> widen_exact(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for a Windows error code (GetLastError, WSAGetLastError) in UTF-8, without the
// full stop and line break that FormatMessageW ends it with.
std::string windows_error_text(unsigned long code);
// The text of GetLastError() as it is now.
std::string last_error_text();

}  // namespace archipelago::platform
