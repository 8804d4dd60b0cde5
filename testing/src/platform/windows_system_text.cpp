/*
 * Gives the system's text for ERROR_PATH_NOT_FOUND, the Windows error for a missing directory.
 */
#include <system_error>

#include <windows.h>

#include "dovemark/testing/system_text.hpp"

namespace dovemark::testing {

std::string missing_directory_error_text() {
  return std::system_category().message(ERROR_PATH_NOT_FOUND);
}

}  // namespace dovemark::testing
