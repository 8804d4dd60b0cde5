// Memory across reconnects to a room that names fresh games every time: 50 connects in a row, each
// to a connected Client that is then dropped, where every "RoomInfo" lists 100,000 game names never
// sent before (name-only games: the room has no data package for them). After each drop it samples
// the resident size (as the allocator leaves it, and after malloc_trim) and the count of interned
// names; neither may grow with the number of reconnects. Linux only (it reads /proc).

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>

#include "archipelago/client/connection.hpp"
#include "archipelago/logging.hpp"
#include "archipelago/name.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/scratch_dir.hpp"
#include "proc_status.hpp"

namespace {

using namespace archipelago;

constexpr int rounds = 50;
constexpr int fresh_games = 100'000;

// The room's own "RoomInfo" with the round's fresh game names added to its `games`.
std::string room_info_with_fresh_games(const dovemark::testing::Room& room, int round) {
  std::string frame = room.room_info_frame();
  const std::string marker = "\"games\":[";
  const std::size_t at = frame.find(marker);
  if (at == std::string::npos) return frame;
  std::string names;
  for (int i = 0; i < fresh_games; ++i)
    names += "\"Fresh game " + std::to_string(round) + "-" + std::to_string(i) + "\",";
  frame.insert(at + marker.size(), names);
  return frame;
}

}  // namespace

int main() {
  logging::silence_default_logger();
  dovemark::testing::RoomOptions options;
  options.slots.push_back({.name = "Moss", .game = "Mossling Randomizer"});
  options.send_room_info = false;  // the probe sends its own
  dovemark::testing::Room room(std::move(options));
  dovemark::testing::ScratchDir cache("dovemark-reconnect-memory");
  boost::asio::io_context io;

  std::printf("%5s %12s %12s %14s\n", "round", "RSS MB", "trimmed MB", "interned names");
  for (int round = 0; round < rounds; ++round) {
    {
      ConnectionOptions connect_options;
      connect_options.cache_dir = cache.path();
      connect_options.receive_items = true;
      connect_options.receive_starting_inventory = true;
      Connection connection = begin_connect(io, room.url(), "Moss", std::string("Mossling Randomizer"),
                                            std::move(connect_options));
      while (room.connections() <= static_cast<std::size_t>(round)) update_connection(connection);
      if (!room.wait_for_connection(static_cast<std::size_t>(round)) ||
          !room.send_text(static_cast<std::size_t>(round), room_info_with_fresh_games(room, round))) {
        std::fprintf(stderr, "round %d: the room did not take the connection\n", round);
        return 1;
      }
      while (connection.kind() == Connection::Kind::Connecting) update_connection(connection);
      if (connection.kind() != Connection::Kind::Connected) {
        std::fprintf(stderr, "round %d: the connect failed\n", round);
        return 1;
      }
    }
    const long rss = status_kb("VmRSS");
    malloc_trim(0);
    const long trimmed = status_kb("VmRSS");
    if (round < 3 || (round + 1) % 10 == 0)
      std::printf("%5d %12.1f %12.1f %14zu\n", round + 1, rss / 1024.0, trimmed / 1024.0,
                  interned_name_count());
  }
  return 0;
}
