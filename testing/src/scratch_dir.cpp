/*
 * Gives each object its own empty directory under the system's temporary directory and deletes it,
 * contents included, on destruction.
 */
#include "dovemark/testing/scratch_dir.hpp"

#include <atomic>
#include <random>
#include <string>
#include <system_error>

namespace dovemark::testing {

ScratchDir::ScratchDir(std::string_view prefix) {
  static std::atomic<unsigned> counter = 0;
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          (std::string(prefix) + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
  // Clears leftovers under the same name, so the directory starts empty.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dovemark::testing
