// The dovemark-mossling program: runs the edition entry and turns its result into the exit status.
#include <cstdlib>
#include <string>
#include <vector>

#include "dovemark/mossling/entry.hpp"
#include "dovemark/mossling/process.hpp"

int main(int argc, char** argv) {
  using namespace dovemark::mossling;
  const std::vector<std::string> args = program_arguments(argc, argv);
  auto error = standard_error();
  auto result = run_edition_main(args, ProcessStreams{standard_input(), standard_output(), standard_error()});
  const int status = result ? 0 : 1;
  if (!result) (void)error->write_all("Error: " + quote_error_text(result.error()) + "\n");
  // Everything is written straight to the descriptors, so nothing is lost by skipping the clean-up.
  if (worker_left_running()) std::_Exit(status);
  return status;
}
