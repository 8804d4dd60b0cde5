// Resident size after a cold connect (empty cache: the package is asked for, read, stored and built
// into the tables) to rooms of 32 and 128 games, each in a fresh process, beside what malloc_trim
// then hands back: the memory that the allocator keeps after the connect. The room runs in the same
// process, so part of that may be the room's. Linux only (it reads /proc).

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>

#include "archipelago/client/connection.hpp"
#include "archipelago/logging.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/scratch_dir.hpp"
#include "proc_status.hpp"

extern char** environ;

namespace {

using namespace archipelago;

int run(std::size_t game_count) {
  logging::silence_default_logger();
  auto games = dovemark::testing::generate_games({.games = game_count});
  dovemark::testing::RoomOptions options;
  dovemark::testing::RoomSlot slot{.name = "Moss", .game = games[0].name};
  options.slots.push_back(slot);
  options.games = std::move(games);
  dovemark::testing::Room room(std::move(options));
  dovemark::testing::ScratchDir cache("dovemark-cold-connect-memory");
  boost::asio::io_context io;
  malloc_trim(0);
  const long before = status_kb("VmRSS");
  ConnectionOptions connect_options;
  connect_options.cache_dir = cache.path();
  connect_options.receive_items = true;
  connect_options.receive_starting_inventory = true;
  Connection connection = begin_connect(io, room.url(), "Moss", slot.game, std::move(connect_options));
  while (connection.kind() == Connection::Kind::Connecting) update_connection(connection);
  if (connection.kind() != Connection::Kind::Connected) return 1;
  const long after = status_kb("VmRSS");
  malloc_trim(0);
  const long trimmed = status_kb("VmRSS");
  std::printf("%3zu games: resident %.1f MB before, %.1f MB connected, %.1f MB after malloc_trim\n",
              game_count, before / 1024.0, after / 1024.0, trimmed / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return run(std::stoul(argv[1]));
  for (const char* games : {"32", "128"}) {
    std::string self = "/proc/self/exe";
    char* child_argv[] = {self.data(), const_cast<char*>(games), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
