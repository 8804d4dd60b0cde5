// The Win32 desktop: every top-level window of the session, read back through the screen's device
// context. Under Wine the windows are drawn on the X display that Wine was started with.
#include <cstdlib>
#include <string>

#include <windows.h>

// Debian ships stb for Linux as a library; here its one writer is compiled in.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "../desktop.hpp"
#include "archipelago/platform/windows_text.hpp"
#include "dovemark/testing/host.hpp"

namespace dovemark::mossling::window_test {
namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK match_title(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<Search*>(context);
  if (!::IsWindowVisible(window)) return TRUE;
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  if (text != search.title) return TRUE;
  search.found = window;
  return FALSE;
}

class Win32Desktop final : public Desktop {
 public:
  WindowId wait_for_window(std::string_view title, Clock::time_point deadline) override {
    Search search{archipelago::platform::widen(title)};
    for (;;) {
      ::EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
      if (search.found) return reinterpret_cast<WindowId>(search.found);
      if (Clock::now() >= deadline) return 0;
      wait_for_event(deadline);
    }
  }

  // Another process's windows send this one nothing to wait on: look again a moment later.
  void wait_for_event(Clock::time_point deadline) override {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left > 0) ::Sleep(static_cast<DWORD>(std::min<long long>(left, 50)));
  }

  Image capture(WindowId id) override {
    const HWND window = reinterpret_cast<HWND>(id);
    Image image;
    RECT inside{};
    POINT origin{0, 0};
    if (!::GetClientRect(window, &inside) || !::ClientToScreen(window, &origin)) return image;
    const int width = inside.right - inside.left;
    const int height = inside.bottom - inside.top;
    if (width <= 0 || height <= 0) return image;

    // What the screen shows there, as a user sees it.
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    ::SelectObject(memory, previous);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> bgrx(static_cast<std::size_t>(width) * height * 4);
    const bool read = copied && ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgrx.data(), &info,
                                            DIB_RGB_COLORS) == height;
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (!read) return image;

    image.width = width;
    image.height = height;
    image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < bgrx.size(); i += 4) {
      image.rgb.push_back(bgrx[i + 2]);
      image.rgb.push_back(bgrx[i + 1]);
      image.rgb.push_back(bgrx[i]);
    }
    return image;
  }

  void request_close(WindowId id) override { ::PostMessageW(reinterpret_cast<HWND>(id), WM_CLOSE, 0, 0); }
};

}  // namespace

std::string Desktop::missing() {
  // Wine draws on an X display; Windows always has its desktop.
  if (dovemark::testing::running_under_wine() && !std::getenv("DISPLAY"))
    return "needs a display for Wine; scripts/test runs this under xvfb-run";
  return "";
}

std::expected<std::unique_ptr<Desktop>, std::string> Desktop::open() {
  return std::make_unique<Win32Desktop>();
}

}  // namespace dovemark::mossling::window_test
