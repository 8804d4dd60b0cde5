#pragma once
// Texts of the operating system that tests expect the program to pass on unchanged.

#include <string>

namespace dovemark::testing {

// The system's text for a file created in a directory that does not exist.
std::string missing_directory_error_text();

}  // namespace dovemark::testing
