#pragma once
// Whole-file reads and writes and the replacing rename, with the system's error codes.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace archipelago::platform {

// The file's whole content.
std::error_code read_file(const std::filesystem::path& path, std::string& out);

// Writes `bytes` to the file, creating it or truncating an existing one.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` in one step, replacing an existing `to`: a reader of `to` sees the old file
// or the new one, never a part.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace archipelago::platform
