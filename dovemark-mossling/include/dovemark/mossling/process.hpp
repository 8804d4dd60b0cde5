#pragma once
// What the program takes from the operating system besides its streams: its arguments, in UTF-8.

#include <string>
#include <vector>

namespace dovemark::mossling {

// The arguments after the program name. POSIX gives argv as it is; Windows reads the wide command line,
// since the narrow argv holds it in the ANSI code page and loses what that cannot show.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace dovemark::mossling
