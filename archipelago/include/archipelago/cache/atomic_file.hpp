#pragma once
// Replacing a file whole, so that every reader sees either the old content or the new one.

#include <expected>
#include <filesystem>
#include <string_view>

#include "archipelago/error.hpp"

namespace archipelago {

// Writes `bytes` to a temporary file beside `path` (the file name, "-tmp-" and a random 32-bit
// number in decimal), then renames it over `path`. Two writers of the same path never share a
// temporary file, and the last rename wins. A failed step leaves the temporary file where it is.
//
// It blocks while it writes: the connection runs it on its blocking pool; a caller on its own thread
// (a program writing its final snapshot) may call it directly. A path that names no file (one ending
// in a separator, or empty) fails with "write_file_atomic path must have a basename, was {path}".
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace archipelago
