/*
 * Reads and writes whole files through POSIX descriptors and renames one file over another,
 * reporting errno as a std::error_code that is empty on success. Both transfers loop, because read
 * and write may move fewer bytes than asked, and try again when a signal interrupts them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.hpp"

namespace archipelago::platform {
namespace {

// In a return statement this runs before the Descriptor's destructor, so the close there cannot
// overwrite the errno being reported.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Closes on every path out; a failing close of a written file is a failed write.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  std::error_code close() {
    const int result = ::close(fd);
    // Given up even when close failed, so that the destructor does not close the same number
    // again, which may by then belong to another file.
    fd = -1;
    return result == 0 ? std::error_code() : last_error();
  }
};

}  // namespace

std::error_code read_file(const std::filesystem::path& path, std::string& out) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return last_error();
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return last_error();
  out.clear();
  // Opening a directory read-only succeeds on POSIX, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // The size is only a hint for the allocation: the file may grow meanwhile, and some special
  // files report 0, so the loop reads until read returns 0.
  if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return file.close();
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) return last_error();
  while (!bytes.empty()) {
    const ssize_t put = ::write(file.fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // If 4096 of 10000 bytes were written, the next round goes on with the remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return file.close();
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace archipelago::platform
