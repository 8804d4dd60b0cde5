// Memory of the Game tables of a large data package (32 games, 153,600 names): the peak resident size
// of reading its "DataPackage" frame into the tables, and the heap the tables then hold per item or
// location beyond the bytes of its name's text. Run on its own, in a fresh process, so that every
// name is new to the interner. Linux only (it reads /proc and glibc's malloc statistics).

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_set>
#include <variant>

#include "archipelago/client/game.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "proc_status.hpp"

namespace {

using namespace archipelago;

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main() {
  std::string frame;
  std::size_t entries = 0;
  std::size_t text_bytes = 0;
  {
    const auto games =
        dovemark::testing::generate_games({.games = 32, .items_per_game = 1800, .locations_per_game = 3000});
    std::unordered_set<std::string> texts;
    for (const auto& game : games) {
      texts.insert(game.name);
      for (const auto& [name, id] : game.item_name_to_id) texts.insert(name);
      for (const auto& [name, id] : game.location_name_to_id) texts.insert(name);
      entries += game.item_name_to_id.size() + game.location_name_to_id.size();
    }
    for (const std::string& text : texts) text_bytes += text.size();
    frame = dovemark::testing::datapackage_frame(games);
  }
  malloc_trim(0);
  const long rss_before = status_kb("VmRSS");
  // Resets the peak resident size to the current one.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t heap_before = heap_in_use();

  GameMap tables;
  {
    auto messages = protocol::read_server_messages(frame);
    if (!messages) {
      std::fprintf(stderr, "%s\n", messages.error().message().c_str());
      return 1;
    }
    for (protocol::ServerMessage& message : *messages) {
      if (auto* package = std::get_if<protocol::DataPackage>(&message))
        extend_game_lookups(tables, std::move(package->data.games));
    }
  }
  const std::size_t held = heap_in_use() - heap_before;
  const long peak = status_kb("VmHWM");

  std::printf("frame: %.2f MB, %zu games, %zu items and locations, %zu bytes of distinct name text\n",
              static_cast<double>(frame.size()) / 1e6, tables.size(), entries, text_bytes);
  std::printf("resident before reading: %.1f MB; peak while reading into Game tables: %.1f MB (+%.1f MB)\n",
              static_cast<double>(rss_before) / 1024, static_cast<double>(peak) / 1024,
              static_cast<double>(peak - rss_before) / 1024);
  std::printf(
      "heap held by the tables and their names: %.2f MB = %.1f bytes per entry, %.1f beyond its text\n",
      static_cast<double>(held) / 1e6, static_cast<double>(held) / static_cast<double>(entries),
      static_cast<double>(held - text_bytes) / static_cast<double>(entries));
  return 0;
}
