// The window itself: GLFW opens it with an OpenGL 3 context, Dear ImGui draws the App into it. Frames
// are drawn when input arrives or when the repaint interval is due, never in a busy loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "dovemark/gui/app.hpp"
#include "fonts.hpp"

namespace dovemark::gui {
namespace {

struct GlfwError {
  int code = 0;
  std::string description;
};
GlfwError last_error;

void remember_error(int code, const char* description) {
  last_error = GlfwError{code, description ? description : ""};
}

std::string failure(std::string_view what) {
  if (last_error.description.empty()) return std::string(what);
  return fmt::format("{}: {}", what, last_error.description);
}

// Ends GLFW on every way out of run_gui.
struct GlfwSession {
  ~GlfwSession() { glfwTerminate(); }
};

struct WindowDeleter {
  void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};

// Set by the window's callbacks; ImGui's backend chains its own handlers to these.
struct InputSeen {
  bool any = false;
  bool rescale = false;
};
InputSeen input;

void mark_input() {
  input.any = true;
}

void install_input_callbacks(GLFWwindow* window) {
  glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) { mark_input(); });
  glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { mark_input(); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { mark_input(); });
  glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { mark_input(); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { mark_input(); });
  glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { mark_input(); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { mark_input(); });
  glfwSetWindowSizeCallback(window, [](GLFWwindow*, int, int) { mark_input(); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { mark_input(); });
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow*, float, float) {
    input.rescale = true;
    mark_input();
  });
}

float content_scale(GLFWwindow* window) {
  float x = 1, y = 1;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0 ? x : 1;
}

// A fingerprint of what a frame would put on the screen: its vertices, indices and draw commands.
std::size_t fingerprint(const ImDrawData& data) {
  const auto bytes = [](const void* p, std::size_t n) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n));
  };
  std::size_t h = bytes(&data.DisplaySize, sizeof data.DisplaySize);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    mix(bytes(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert)));
    mix(bytes(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx)));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      mix(bytes(&cmd.ClipRect, sizeof cmd.ClipRect));
      mix(reinterpret_cast<std::size_t>(cmd.TextureId));
      mix(cmd.VtxOffset);
      mix(cmd.IdxOffset);
      mix(cmd.ElemCount);
    }
  }
  return h;
}

// Builds one frame of the App. It is put on the screen when it differs from the one shown, or when
// `force` says the screen needs it (input, a resize or an uncovered window): a repaint that changes
// nothing costs no drawing, which matters most with software OpenGL.
void run_frame(GLFWwindow* window, App& app, bool force, std::optional<std::size_t>& shown) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  app.update(Clock::now());
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  const std::size_t print = fingerprint(*data);
  if (!force && shown == print) return;
  shown = print;
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(data);
  glfwSwapBuffers(window);
}

// Runs frames until the window is asked to close.
void run_frames(GLFWwindow* window, App& app) {
  using namespace std::chrono;
  std::optional<std::size_t> shown;
  run_frame(window, app, true, shown);
  auto next_repaint = Clock::now() + repaint_interval;
  // ImGui settles some changes (an opened section, a released button) one frame after the input.
  bool settle = false;
  while (!glfwWindowShouldClose(window)) {
    const auto now = Clock::now();
    input.any = false;
    if (settle || now >= next_repaint) {
      glfwPollEvents();
    } else {
      glfwWaitEventsTimeout(duration<double>(next_repaint - now).count());
    }
    if (glfwWindowShouldClose(window)) break;
    const bool due = Clock::now() >= next_repaint;
    if (!input.any && !due && !settle) continue;  // woken by nothing that shows
    bool force = input.any;
    settle = input.any;
    if (input.rescale) {
      input.rescale = false;
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      install_theme_and_fonts(content_scale(window));
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    if (add_needed_glyphs()) {
      // The last frame showed characters the atlas lacked; they are drawn from this frame on.
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      force = true;
    }
    run_frame(window, app, force, shown);
    next_repaint = Clock::now() + repaint_interval;
  }
}

}  // namespace

std::expected<void, std::string> run_gui(std::string_view title, core::WorkerHandle handle) {
  last_error = {};
  glfwSetErrorCallback(remember_error);
  if (!glfwInit()) return std::unexpected(failure("failed to start the window system"));
  GlfwSession glfw;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  const std::string name(title);
  std::unique_ptr<GLFWwindow, WindowDeleter> window(
      glfwCreateWindow(860, 680, name.c_str(), nullptr, nullptr));
  if (!window) {
    const bool no_gl = last_error.code == GLFW_VERSION_UNAVAILABLE ||
                       last_error.code == GLFW_API_UNAVAILABLE || last_error.code == GLFW_FORMAT_UNAVAILABLE;
    return std::unexpected(
        failure(no_gl ? "found no suitable OpenGL configuration" : "failed to create the window"));
  }
  const float scale = content_scale(window.get());
  glfwSetWindowSizeLimits(window.get(), static_cast<int>(600 * scale), static_cast<int>(420 * scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window.get());
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGuiContext* context = ImGui::CreateContext();
  struct ContextGuard {
    ImGuiContext* context;
    ~ContextGuard() { ImGui::DestroyContext(context); }
  } context_guard{context};
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is saved between runs
  io.LogFilename = nullptr;

  input = {};
  install_input_callbacks(window.get());
  if (!ImGui_ImplGlfw_InitForOpenGL(window.get(), true))
    return std::unexpected(failure("failed to set up the window's input"));
  struct GlfwBackend {
    ~GlfwBackend() { ImGui_ImplGlfw_Shutdown(); }
  } glfw_backend;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::unexpected(failure("failed to set up OpenGL"));
  struct OpenGlBackend {
    ~OpenGlBackend() { ImGui_ImplOpenGL3_Shutdown(); }
  } opengl_backend;

  // The application: dark theme and fonts for the window's scale, then the App owning the handle.
  install_theme_and_fonts(scale);
  {
    App app(std::move(handle));
    run_frames(window.get(), app);
  }
  return {};
}

}  // namespace dovemark::gui
