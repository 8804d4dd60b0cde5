// Windows handles behind the stream interface: raw ReadFile and WriteFile on the handles, so the bytes
// pass unchanged (no text-mode translation of line ends, no console code page).
#include <algorithm>

#include <windows.h>

#include "archipelago/platform/windows_text.hpp"
#include "dovemark/mossling/stream.hpp"

namespace dovemark::mossling {
namespace {

using archipelago::platform::last_error_text;

// ReadFile and WriteFile take 32-bit sizes.
constexpr std::size_t largest_transfer = 1u << 30;

class HandleSource final : public ByteSource {
 public:
  HandleSource(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~HandleSource() override {
    if (owned_) ::CloseHandle(handle_);
  }
  std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
    DWORD got = 0;
    const auto size = static_cast<DWORD>(std::min(buffer.size(), largest_transfer));
    if (::ReadFile(handle_, buffer.data(), size, &got, nullptr)) return got;
    // The writer closed its end of the pipe: that is the end of the stream, as on POSIX.
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(archipelago::platform::windows_error_text(error));
  }

 private:
  HANDLE handle_;
  bool owned_;
};

class HandleSink final : public ByteSink {
 public:
  HandleSink(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~HandleSink() override {
    if (owned_) ::CloseHandle(handle_);
  }
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const auto size = static_cast<DWORD>(std::min(bytes.size(), largest_transfer));
      if (!::WriteFile(handle_, bytes.data(), size, &written, nullptr))
        return std::unexpected(last_error_text());
      bytes.remove_prefix(written);
    }
    return {};
  }
  // Writes go straight to the handle. FlushFileBuffers is not wanted: on a pipe it waits until the
  // reader has read everything.
  std::expected<void, std::string> flush() override { return {}; }

 private:
  HANDLE handle_;
  bool owned_;
};

}  // namespace

std::expected<Pipe, std::string> open_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return std::unexpected(last_error_text());
  return Pipe{std::make_unique<HandleSource>(read, true), std::make_unique<HandleSink>(write, true)};
}
std::unique_ptr<ByteSource> standard_input() {
  return std::make_unique<HandleSource>(::GetStdHandle(STD_INPUT_HANDLE), false);
}
std::unique_ptr<ByteSink> standard_output() {
  return std::make_unique<HandleSink>(::GetStdHandle(STD_OUTPUT_HANDLE), false);
}
std::unique_ptr<ByteSink> standard_error() {
  return std::make_unique<HandleSink>(::GetStdHandle(STD_ERROR_HANDLE), false);
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe_signal() {}

}  // namespace dovemark::mossling
