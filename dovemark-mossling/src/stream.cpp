/*
 * Buffers what a byte source delivers and hands it out line by line, keeping the bytes after a
 * line feed for the next call. The text variant adds a UTF-8 check to the raw read.
 */
#include "dovemark/mossling/stream.hpp"

#include <algorithm>

#include "archipelago/util/utf8.hpp"

namespace dovemark::mossling {

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity)
    : source_(std::move(source)), buffer_(capacity == 0 ? 1 : capacity) {}

std::expected<std::string, std::string> BufferedReader::read_line() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto got = source_->read_some(std::span<char>(buffer_.data(), buffer_.size()));
      if (!got)
        return std::unexpected(got.error().empty() ? std::string("read failed") : std::move(got.error()));
      // Zero bytes is the end of input. The unterminated rest is returned, or an empty string,
      // which differs from a blank line because that still holds its line feed.
      if (*got == 0) return line;
      begin_ = 0;
      end_ = *got;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* lf = std::find(first, last, '\n');
    if (lf != last) {
      line.append(first, lf + 1);
      begin_ += static_cast<std::size_t>(lf + 1 - first);
      return line;
    }
    line.append(first, last);
    begin_ = end_ = 0;
  }
}

std::expected<std::string, std::string> BufferedReader::read_text_line() {
  auto line = read_line();
  if (!line) return line;
  if (!archipelago::utf8::is_valid(*line))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return line;
}

}  // namespace dovemark::mossling
