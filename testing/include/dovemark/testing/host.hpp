#pragma once
// What the system running the tests offers, for the few tests that need more than the program does.

#include <filesystem>

namespace dovemark::testing {

// Whether the tests run under Wine rather than on Windows or POSIX (Wine differs from Windows in a few
// behaviours).
bool running_under_wine();

// Whether /bin/sh is there to start a child under limits (POSIX only).
bool posix_shell_available();

// Whether the current directory can be removed while the process is in it (POSIX; Windows holds it).
bool current_directory_can_vanish();

// Makes a named pipe at `path`, whose reader waits until a writer opens it: a file read that does
// not end until the test lets it (POSIX only; false where there are none).
bool make_named_pipe(const std::filesystem::path& path);

// Whether the window system is found through DISPLAY or WAYLAND_DISPLAY (X11 and Wayland; not Windows).
bool window_system_needs_display();

}  // namespace dovemark::testing
