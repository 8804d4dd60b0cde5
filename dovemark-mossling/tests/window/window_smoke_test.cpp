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
#include <poll.h>
#include <stb_image_write.h>

#include "archipelago/json/writer.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/test_server.hpp"

// Xlib's macros (None, Status, Bool, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view title = "Dovemark — Mossling";

std::string launch_line_for(const std::string& server) {
  const json::Value snapshot = testing::snapshot_value();
  json::Value initial(json::Object{
      {"server", json::Value(server)},
      {"slot", json::Value("Moss")},
      {"password", json::Value()},
      {"manifest", json::Value(json::Object{{"slot", json::Value("Moss")}})},
      {"fingerprint", json::Value("launch-fp")},
      {"snapshot", snapshot},
  });
  return json::to_string(initial) + "\n";
}

class X11 {
 public:
  X11() : display_(XOpenDisplay(nullptr)) {
    if (display_) XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  }
  ~X11() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  // Waits for a mapped top-level window with the given title; 0 when none appears in time.
  Window wait_for_window(std::string_view name, Clock::time_point deadline) {
    for (;;) {
      if (Window found = find(name)) return found;
      if (!wait_for_event(deadline)) return 0;
    }
  }

  // Waits until something happens on the display, or the deadline.
  bool wait_for_event(Clock::time_point deadline) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
    }
    return Clock::now() < deadline;
  }

  std::string title_of(Window window) {
    Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return name;
  }

  struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
  };

  Image capture(Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    Image image;
    // Read from the root window: what is on the screen where the window is, as a user sees it.
    int left = 0, top = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(display_);
    XTranslateCoordinates(display_, window, root, 0, 0, &left, &top, &child);
    XImage* x = XGetImage(display_, root, left, top, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!x) return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
      for (int x_pos = 0; x_pos < image.width; ++x_pos) {
        const unsigned long pixel = XGetPixel(x, x_pos, y);
        image.rgb.push_back(static_cast<unsigned char>((pixel & x->red_mask) >> 16));
        image.rgb.push_back(static_cast<unsigned char>((pixel & x->green_mask) >> 8));
        image.rgb.push_back(static_cast<unsigned char>(pixel & x->blue_mask));
      }
    }
    XDestroyImage(x);
    return image;
  }

  // What the window manager's close button sends.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Window find(std::string_view name) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
            title_of(children[i]) == name)
          found = children[i];
      }
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_;
};

std::size_t distinct_colours(const X11::Image& image) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    colours.insert((image.rgb[i] << 16) | (image.rgb[i + 1] << 8) | image.rgb[i + 2]);
  return colours.size();
}

TEST(WindowSmoke, TheWindowOpensDrawsAndClosingItShutsTheProgramDown) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display; scripts/test runs this under xvfb-run";
  X11 x11;
  ASSERT_NE(x11.display(), nullptr) << "cannot open the display " << std::getenv("DISPLAY");

  testing::TestServer server;
  std::atomic<std::size_t> requests{0};
  testing::GameRunOptions options;
  options.program = DOVEMARK_MOSSLING_EXE;
  options.launch = launch_line_for(server.url());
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
  const Window window = x11.wait_for_window(title, deadline);
  ASSERT_NE(window, 0u) << "no window titled " << title << " appeared";

  // The worker has published several statuses; the window shows one within its repaint interval, so
  // wait for a drawn picture of the panels.
  // Frames reach the screen without any event the test could wait on, so look again until they have.
  const auto a_moment = [&] {
    x11.wait_for_event(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  };
  while (requests < 5 && Clock::now() < deadline) a_moment();
  X11::Image image = x11.capture(window);
  while (distinct_colours(image) < 16 && Clock::now() < deadline) {
    a_moment();
    image = x11.capture(window);
  }
  EXPECT_EQ(image.width, 860);
  EXPECT_EQ(image.height, 680);
  EXPECT_GE(distinct_colours(image), 16u) << "the window shows no drawn text";

  const std::filesystem::path artefacts(DOVEMARK_ARTEFACT_DIR);
  std::filesystem::create_directories(artefacts);
  const std::string shot = (artefacts / "window-smoke.png").string();
  ASSERT_TRUE(stbi_write_png(shot.c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3));
  std::cout << "screenshot: " << shot << "\n";

  x11.request_close(window);
  game.join();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.error_output, "") << run.error_output;
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_GE(run.requests.size(), 5u);
}

}  // namespace
}  // namespace dovemark::mossling
