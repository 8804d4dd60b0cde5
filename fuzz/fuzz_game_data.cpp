// Any cache file either reads, and then writes and reads back to the same record, or fails with a
// positioned error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archipelago/protocol/game_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto game = archipelago::protocol::read_game_data(text);
  if (!game) {
    if (!game.error().position) std::abort();
    return 0;
  }
  std::string written;
  archipelago::protocol::write_game_data(*game, written);
  auto back = archipelago::protocol::read_game_data(written);
  if (!back || !(*back == *game)) std::abort();
  return 0;
}
