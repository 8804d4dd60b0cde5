// dovemark-test-room --room FILE: a test Archipelago room as a program, for the demo and the
// end-to-end tests. Prints the room's URL on one line once it listens, then answers control lines on
// standard input (see dovemark/testing/room.hpp) until "quit" or the end of input.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "dovemark/testing/room.hpp"

namespace {

constexpr std::string_view usage = "usage: dovemark-test-room --room FILE [--port N]\n";

int fail(std::string_view text) {
  std::cerr << "dovemark-test-room: " << text << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> path;
  std::optional<unsigned long> port;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cerr << usage;
      return 0;
    }
    if ((arg == "--room" || arg == "--port") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--room") {
        path = value;
      } else {
        std::size_t used = 0;
        try {
          port = std::stoul(value, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used != value.size() || *port > 65535) return fail("--port takes a number from 0 to 65535");
      }
      continue;
    }
    std::cerr << usage;
    return fail("unknown argument " + std::string(arg));
  }
  if (!path) {
    std::cerr << usage;
    return 1;
  }
  std::ifstream file(*path, std::ios::binary);
  if (!file) return fail("cannot read " + *path);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto options = dovemark::testing::read_room_file(text);
  if (!options) return fail(*path + ": " + options.error());
  if (port) options->port = static_cast<std::uint16_t>(*port);

  try {
    dovemark::testing::Room room(std::move(*options));
    std::cout << room.url() << std::endl;
    std::string line;
    bool quit = false;
    while (!quit && std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      std::cout << dovemark::testing::run_control_line(room, line, quit) << std::endl;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
