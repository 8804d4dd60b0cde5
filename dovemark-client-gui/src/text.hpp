#pragma once
// White space as users type it: the Unicode white-space characters, not only the ASCII ones, so a
// pasted no-break space is trimmed like a blank.

#include <string_view>
#include <vector>

namespace dovemark::gui::text {

std::string_view trim(std::string_view s) noexcept;
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace dovemark::gui::text
