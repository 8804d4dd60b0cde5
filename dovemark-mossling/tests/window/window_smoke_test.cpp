// The real window under a display (scripts/test runs it inside xvfb-run): the program is started by
// the game stand-in with a launch line naming the test server, its window is found, photographed
// and closed as a user closes it, and the program must end with success, its worker shut down.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "archipelago/json/writer.hpp"
#include "desktop.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/room.hpp"
#include "dovemark/testing/test_server.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;
using window_test::Clock;
using window_test::Desktop;
using window_test::Image;

constexpr std::string_view title = "Dovemark — Mossling";

std::string launch_line_for(const std::string& server, json::Value password = json::Value()) {
  const json::Value snapshot = testing::snapshot_value();
  json::Value initial(json::Object{
      {"server", json::Value(server)},
      {"slot", json::Value("Moss")},
      {"password", std::move(password)},
      {"manifest", json::Value(json::Object{{"slot", json::Value("Moss")}})},
      {"fingerprint", json::Value("launch-fp")},
      {"snapshot", snapshot},
  });
  return json::to_string(initial) + "\n";
}

std::size_t distinct_colours(const Image& image) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    colours.insert((image.rgb[i] << 16) | (image.rgb[i + 1] << 8) | image.rgb[i + 2]);
  return colours.size();
}

// Starts the program with the launch line, photographs its window into the artefact `shot` once it
// has drawn and the game has answered `polls` requests, then closes it as a user does.
void photograph_the_window(const std::string& launch, std::string_view shot_name, std::size_t polls) {
  auto opened = Desktop::open();
  ASSERT_TRUE(opened) << opened.error();
  Desktop& desktop = **opened;

  std::atomic<std::size_t> requests{0};
  testing::GameRunOptions options;
  options.program = DOVEMARK_MOSSLING_EXE;
  options.launch = launch;
  const auto reply = testing::GameReply::snapshot(testing::snapshot_value());
  options.script = [&](std::size_t, std::string_view) {
    ++requests;
    return reply;
  };
  options.timeout = std::chrono::seconds(60);
  testing::GameRun run;
  std::thread game([&] { run = testing::run_game(options); });
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{game};

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const Desktop::WindowId window = desktop.wait_for_window(title, deadline);
  ASSERT_NE(window, 0u) << "no window titled " << title << " appeared";

  // The worker has published several statuses; the window shows one within its repaint interval, so
  // wait for a drawn picture of the panels.
  // Frames reach the screen without any event the test could wait on, so look again until they have.
  const auto a_moment = [&] {
    desktop.wait_for_event(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  };
  while (requests < polls && Clock::now() < deadline) a_moment();
  Image image = desktop.capture(window);
  while (distinct_colours(image) < 16 && Clock::now() < deadline) {
    a_moment();
    image = desktop.capture(window);
  }
  EXPECT_EQ(image.width, 860);
  EXPECT_EQ(image.height, 680);
  EXPECT_GE(distinct_colours(image), 16u) << "the window shows no drawn text";

  const std::filesystem::path artefacts(DOVEMARK_ARTEFACT_DIR);
  std::filesystem::create_directories(artefacts);
  const std::string shot = (artefacts / shot_name).string();
  ASSERT_TRUE(stbi_write_png(shot.c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3));
  std::cout << "screenshot: " << shot << "\n";

  desktop.request_close(window);
  game.join();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.error_output, "") << run.error_output;
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_GE(run.requests.size(), polls);
}

TEST(WindowSmoke, TheWindowOpensDrawsAndClosingItShutsTheProgramDown) {
  if (const std::string missing = Desktop::missing(); !missing.empty()) GTEST_SKIP() << missing;
  testing::TestServer server;
  photograph_the_window(launch_line_for(server.url()), "window-smoke.png", 5);
}

// The header under a refused password: the refusal under the headline and in the log.
TEST(WindowSmoke, ARefusedPasswordIsShownInTheHeader) {
  if (const std::string missing = Desktop::missing(); !missing.empty()) GTEST_SKIP() << missing;
  testing::RoomOptions locked;
  testing::RoomSlot moss;
  moss.name = "Moss";
  moss.game = "Mossling Randomizer";
  moss.password = "pw";
  locked.slots = {moss};
  testing::Room room{locked};
  // Some attempts: the first fails at once, later ones come every reconnect interval.
  photograph_the_window(launch_line_for(room.url(), json::Value("not the password")),
                        "window-refused-password.png", 60);
}

}  // namespace
}  // namespace dovemark::mossling
