// Arguments on Windows: the wide command line, so that a path with characters outside the ANSI code
// page (a profile folder in any script) arrives whole.
#include <windows.h>

#include <shellapi.h>

#include "archipelago/platform/windows_text.hpp"
#include "dovemark/mossling/process.hpp"

namespace dovemark::mossling {

using archipelago::platform::narrow;

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace dovemark::mossling
