#include <algorithm>
#include <chrono>
#include <thread>

#include <windows.h>

#include "platform/files.hpp"

namespace archipelago::platform {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  std::error_code close() {
    const BOOL ok = CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return ok ? std::error_code() : last_error();
  }
};

}  // namespace

std::error_code read_file(const std::filesystem::path& path, std::string& out) {
  // Others may read, write or replace the file meanwhile: a replacing rename must not fail because
  // this process holds the old file open.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return last_error();
  out.clear();
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.handle, &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return last_error();
    if (got == 0) break;
    out.append(buffer, got);
  }
  return file.close();
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file{
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return last_error();
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(file.handle, bytes.data(), chunk, &put, nullptr)) return last_error();
    bytes.remove_prefix(put);
  }
  return file.close();
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Windows refuses to replace a file that another process holds open without delete sharing (another
  // client reading the cache, a virus scanner, an indexer) until it lets go, which is soon: the rename
  // is tried again for a while before it counts as failed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto pause = std::chrono::milliseconds(1);;
       pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        std::chrono::steady_clock::now() >= give_up)
      return {static_cast<int>(error), std::system_category()};
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace archipelago::platform
