/*
 * Gives the system's text for ENOENT, the POSIX error for a missing path.
 */
#include <cerrno>
#include <system_error>

#include "dovemark/testing/system_text.hpp"

namespace dovemark::testing {

std::string missing_directory_error_text() {
  return std::system_category().message(ENOENT);
}

}  // namespace dovemark::testing
