#pragma once
// The process's byte streams behind one small interface, so the bridge and the entry can be driven
// over pipes in tests and a Windows build can add its own files.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovemark::mossling {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one byte into `buffer`, or returns 0 at the end of the stream. Errors carry the
  // operating system's text.
  virtual std::expected<std::size_t, std::string> read_some(std::span<char> buffer) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
  virtual std::expected<void, std::string> flush() = 0;
};

// An anonymous pipe with both ends as streams; each end owns its handle and closes it when it goes.
struct Pipe {
  std::unique_ptr<ByteSource> read_end;
  std::unique_ptr<ByteSink> write_end;
};
std::expected<Pipe, std::string> open_pipe();

// The process's standard streams. They are not closed when the stream objects go.
std::unique_ptr<ByteSource> standard_input();
std::unique_ptr<ByteSink> standard_output();
std::unique_ptr<ByteSink> standard_error();

// A write to a closed pipe fails with an error instead of ending the process.
void ignore_broken_pipe_signal();

// A buffered reader that hands out whole lines and keeps whatever it read beyond them for the next.
class BufferedReader {
 public:
  static constexpr std::size_t default_capacity = 8192;

  explicit BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity = default_capacity);

  // The bytes up to and including the first line feed, or up to the end of the stream (empty at its
  // end); the operating system's text (never empty) when a read failed, the bytes read before the
  // failure then being dropped.
  std::expected<std::string, std::string> read_line();

  // The whole line as text: the read error when the read failed, "stream did not contain valid UTF-8"
  // when the bytes are not UTF-8.
  std::expected<std::string, std::string> read_text_line();

 private:
  std::unique_ptr<ByteSource> source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace dovemark::mossling
