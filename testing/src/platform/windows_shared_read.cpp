/*
 * Reads a whole file in chunks of 64 KiB while other handles may write, rename or delete it, as
 * all three share flags are given; a file that cannot be opened gives nullopt.
 */
#include <windows.h>

#include "dovemark/testing/shared_read.hpp"

namespace dovemark::testing {

std::optional<std::string> read_file_shared(const std::filesystem::path& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  ::CloseHandle(file);
  return out;
}

}  // namespace dovemark::testing
