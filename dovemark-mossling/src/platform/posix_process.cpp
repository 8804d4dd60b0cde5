// Arguments on POSIX: bytes as they are.
#include "dovemark/mossling/process.hpp"

namespace dovemark::mossling {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace dovemark::mossling
