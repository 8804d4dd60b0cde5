#pragma once
// Which characters the error line on standard error writes as they are.

namespace dovemark::mossling {

// Whether a character may be written as it is in a quoted text: not a control, format, separator
// (other than the space), private-use or noncharacter code point.
bool is_printable(char32_t c) noexcept;

}  // namespace dovemark::mossling
