// The X11 desktop: the test is a client of the same display as the program.
#include <cstdlib>
#include <string>

#include <poll.h>

#include "../desktop.hpp"

// Xlib's macros (None, Status, Bool, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dovemark::mossling::window_test {
namespace {

// Finds, photographs and closes another program's window through one X display connection, which
// the object owns from construction to destruction. Searching alternates between a scan of the
// root's children and a wait for the next event on the connection; capture and close then work on
// the window id that the search returned.
class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(Display* display) : display_(display) {
    // Asks for events about the root's children, such as one being created or mapped. Selecting
    // before the first search means that a window appearing between a search and the wait still
    // leaves an event queued.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  }
  ~X11Desktop() override { XCloseDisplay(display_); }

  WindowId wait_for_window(std::string_view name, Clock::time_point deadline) override {
    for (;;) {
      // The search comes before the deadline check, so a window already shown is found even when
      // the deadline has passed.
      if (Window found = find(name)) return found;
      if (!wait(deadline)) return 0;
    }
  }

  void wait_for_event(Clock::time_point deadline) override { wait(deadline); }

  Image capture(WindowId id) override {
    const auto window = static_cast<Window>(id);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    Image image;
    // Read from the root window: what is on the screen where the window is, as a user sees it.
    int left = 0, top = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(display_);
    // Maps the window's inner corner (0,0) to root coordinates, since the image is read from the
    // root. With the inside starting at 300,200 on the screen, left is 300 and top is 200.
    XTranslateCoordinates(display_, window, root, 0, 0, &left, &top, &child);
    XImage* x = XGetImage(display_, root, left, top, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // The returned image keeps width and height 0 here, which tells a failed read from a picture.
    if (!x) return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
      for (int x_pos = 0; x_pos < image.width; ++x_pos) {
        const unsigned long pixel = XGetPixel(x, x_pos, y);
        // The shifts fit masks of 0xff0000, 0xff00 and 0xff: pixel 0x336699 gives the bytes 0x33,
        // 0x66, 0x99.
        image.rgb.push_back(static_cast<unsigned char>((pixel & x->red_mask) >> 16));
        image.rgb.push_back(static_cast<unsigned char>((pixel & x->green_mask) >> 8));
        image.rgb.push_back(static_cast<unsigned char>(pixel & x->blue_mask));
      }
    }
    XDestroyImage(x);
    return image;
  }

  void request_close(WindowId id) override {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(id);
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // With format 32 the data travels as longs; the first names the protocol, the second is the
    // timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the message to the client that created the window, which
    // decides itself whether to close.
    XSendEvent(display_, static_cast<Window>(id), False, NoEventMask, &event);
    // Xlib buffers requests, so without the flush the message could stay here unsent.
    XFlush(display_);
  }

 private:
  // Returns true when the caller should look again, false once the time is up.
  bool wait(Clock::time_point deadline) {
    // Events that Xlib has already read no longer make the socket readable, so poll would sleep
    // through them; the queue is checked first.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The count is cut to whole milliseconds, so less than 1 ms left already ends the wait.
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
    // Empties the whole burst, so that many events lead to one new search.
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
    // The length 1024 counts 32-bit units, so at most 4096 bytes of title are read. A window
    // without the property yields an empty name.
    if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return name;
  }

  Window find(std::string_view name) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // Unmapped children are skipped before their title is read; the title must match exactly.
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
            title_of(children[i]) == name)
          found = children[i];
      }
      // Xlib allocates the child list, and the caller has to free it.
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_;
};

}  // namespace

std::string Desktop::missing() {
  return std::getenv("DISPLAY") ? "" : "needs a display; scripts/test runs this under xvfb-run";
}

std::expected<std::unique_ptr<Desktop>, std::string> Desktop::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the display ") + std::getenv("DISPLAY"));
  return std::make_unique<X11Desktop>(display);
}

}  // namespace dovemark::mossling::window_test
