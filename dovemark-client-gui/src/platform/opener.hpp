#pragma once
// Hands an address to the system's opener (the web browser for a web address) without a shell: the
// address is one argument, never parsed as a command line.

#include <expected>
#include <string>
#include <string_view>

namespace dovemark::gui::platform {

std::expected<void, std::string> open_with_system(std::string_view target);

}  // namespace dovemark::gui::platform
