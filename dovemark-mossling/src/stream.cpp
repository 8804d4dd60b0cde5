#include "dovemark/mossling/stream.hpp"

#include <algorithm>
#include <cstdint>

namespace dovemark::mossling {

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity)
    : source_(std::move(source)), buffer_(capacity == 0 ? 1 : capacity) {}

BufferedReader::Line BufferedReader::read_line() {
  Line line;
  for (;;) {
    if (begin_ == end_) {
      auto got = source_->read_some(std::span<char>(buffer_.data(), buffer_.size()));
      if (!got) {
        line.read_error = got.error().empty() ? "read failed" : std::move(got.error());
        return line;
      }
      if (*got == 0) return line;
      begin_ = 0;
      end_ = *got;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* lf = std::find(first, last, '\n');
    if (lf != last) {
      line.bytes.append(first, lf + 1);
      begin_ += static_cast<std::size_t>(lf + 1 - first);
      return line;
    }
    line.bytes.append(first, last);
    begin_ = end_ = 0;
  }
}

std::expected<std::string, std::string> BufferedReader::read_text_line() {
  Line line = read_line();
  if (line.failed()) return std::unexpected(std::move(line.read_error));
  if (!is_valid_utf8(line.bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(line.bytes);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<std::uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace dovemark::mossling
