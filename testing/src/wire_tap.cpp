/*
 * Reduces a received WebSocket byte stream to one entry per frame. The feed step is incremental: a
 * header cut off by the end of a read, or payload bytes still to be skipped, carry over to the
 * next call. The lookup later groups those entries into data messages.
 */
#include "wire_tap.hpp"

namespace dovemark::testing::detail {

void WireParser::feed(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (skip > 0) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
      skip -= k;
      p += k;
      n -= k;
      continue;
    }
    header.push_back(*p++);
    --n;
    if (header.size() < 2) continue;
    const std::uint8_t len7 = header[1] & 0x7f;
    // Two fixed bytes, the extended length, then the mask key: a masked frame with length code 126
    // needs 2 + 2 + 4 = 8 bytes.
    std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header[1] & 0x80) ? 4 : 0);
    if (header.size() < need) continue;
    std::uint64_t length = len7;
    if (len7 >= 126) {
      length = 0;
      for (std::size_t i = 2; i < (len7 == 126 ? 4u : 10u); ++i) length = (length << 8) | header[i];
    }
    frames.push_back({static_cast<std::uint8_t>(header[0] & 0x0f), (header[0] & 0x40) != 0});
    skip = length;
    header.clear();
  }
}

std::pair<bool, std::size_t> WireParser::message(std::size_t index) const {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].opcode != 1 && frames[i].opcode != 2) continue;
    if (seen++ != index) continue;
    std::size_t count = 1;
    for (std::size_t j = i + 1; j < frames.size(); ++j) {
      if (frames[j].opcode == 0) ++count;
      if (frames[j].opcode == 1 || frames[j].opcode == 2) break;
    }
    return {frames[i].rsv1, count};
  }
  return {false, 0};
}

}  // namespace dovemark::testing::detail
