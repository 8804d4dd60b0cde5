#pragma once
// A whole-file read that lets other processes replace or delete the file meanwhile, as the program's
// own readers do (on Windows every sharing mode; a plain open there makes a replacing rename fail).

#include <filesystem>
#include <optional>
#include <string>

namespace dovemark::testing {

// Nothing when the file could not be opened.
std::optional<std::string> read_file_shared(const std::filesystem::path& path);

}  // namespace dovemark::testing
