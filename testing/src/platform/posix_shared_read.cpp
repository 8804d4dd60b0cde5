/*
 * Reads a whole file as bytes; one that cannot be opened gives nullopt, an empty one an empty
 * string.
 */
#include <fstream>
#include <iterator>

#include "dovemark/testing/shared_read.hpp"

namespace dovemark::testing {

std::optional<std::string> read_file_shared(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dovemark::testing
