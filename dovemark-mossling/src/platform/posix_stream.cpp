// POSIX file descriptors behind the stream interface.
#include <cerrno>
#include <csignal>
#include <system_error>

#include <unistd.h>

#include "dovemark/mossling/stream.hpp"

namespace dovemark::mossling {
namespace {

std::string os_error_text(int error) {
  return std::system_category().message(error);
}

// The owned flag decides whether destruction closes the descriptor: pipe ends are closed, while
// the standard streams stay open.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSource() override {
    if (owned_) ::close(fd_);
  }
  // May return fewer bytes than the buffer holds; for a non-empty buffer, 0 means the end of the
  // stream. A read that a signal interrupts before data arrives is retried, not reported.
  std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }

 private:
  int fd_;
  bool owned_;
};

class FdSink final : public ByteSink {
 public:
  FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSink() override {
    if (owned_) ::close(fd_);
  }
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // The system may accept only a part: if it takes 4 of 10 bytes, the next round sends the
      // other 6. When a later round fails, the earlier bytes have already gone out.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Writes go straight to the descriptor; nothing is held back.
  std::expected<void, std::string> flush() override { return {}; }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::expected<Pipe, std::string> open_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(os_error_text(errno));
  return Pipe{std::make_unique<FdSource>(fds[0], true), std::make_unique<FdSink>(fds[1], true)};
}
std::unique_ptr<ByteSource> standard_input() {
  return std::make_unique<FdSource>(STDIN_FILENO, false);
}
std::unique_ptr<ByteSink> standard_output() {
  return std::make_unique<FdSink>(STDOUT_FILENO, false);
}
std::unique_ptr<ByteSink> standard_error() {
  return std::make_unique<FdSink>(STDERR_FILENO, false);
}

// This applies to the whole process. A write to a pipe whose reader is gone then fails with EPIPE,
// which write_all returns as text, instead of the signal ending the process.
void ignore_broken_pipe_signal() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace dovemark::mossling
