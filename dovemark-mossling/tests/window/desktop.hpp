#pragma once
// The desktop as a user sees it, for the window smoke test: find a top-level window by its title,
// photograph what the screen shows where it is, and close it the way its close button does. X11 on
// POSIX, the Win32 desktop on Windows (Wine draws it on the same X display).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dovemark::mossling::window_test {

using Clock = std::chrono::steady_clock;

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // rows from the top, three bytes a pixel
};

class Desktop {
 public:
  using WindowId = std::uintptr_t;  // 0: no window

  // Why the test cannot run here (no display to draw on), or empty.
  static std::string missing();
  static std::expected<std::unique_ptr<Desktop>, std::string> open();
  virtual ~Desktop() = default;

  // A shown top-level window with this title; 0 when none appears by the deadline.
  virtual WindowId wait_for_window(std::string_view title, Clock::time_point deadline) = 0;
  // Waits until something happens on the desktop, or the deadline.
  virtual void wait_for_event(Clock::time_point deadline) = 0;
  // The window's inside as it is on the screen.
  virtual Image capture(WindowId window) = 0;
  // What the window's close button sends.
  virtual void request_close(WindowId window) = 0;
};

}  // namespace dovemark::mossling::window_test
