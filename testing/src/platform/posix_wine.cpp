/*
 * Answers the question about Wine with a constant false on POSIX.
 */
#include "dovemark/testing/wine.hpp"

namespace dovemark::testing {

bool running_under_wine() {
  return false;
}

}  // namespace dovemark::testing
