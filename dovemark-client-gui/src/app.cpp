/*
 * Holds the window's side of the exchange with the worker. Each frame, update takes the newest
 * status from the shared slot and lays out four panels from it; submit sends what they hand over
 * back as commands and keeps the refusal text for display. Destroying the App asks the worker to
 * stop.
 */
#include "dovemark/gui/app.hpp"

#include <algorithm>
#include <cfloat>
#include <utility>

#include <imgui.h>

#include "fonts.hpp"
#include "panels.hpp"
#include "platform/opener.hpp"

namespace dovemark::gui {
namespace {

constexpr std::string_view default_server = "ws://localhost:38281";

constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

App::App(core::WorkerHandle handle, Clock::time_point created)
    : worker(std::move(handle)), last_snapshot_at(created), open_link(platform::open_with_system) {}

App::~App() {
  (void)core::try_send_command(worker, core::Shutdown{});
  // Has to follow the send, which needs the channel. If the queue was too full for the Shutdown,
  // giving up the last sender still ends the worker loop once the queue is empty.
  worker.commands.release();
}

void App::submit(Request request) {
  if (auto* refused = std::get_if<ValidationText>(&request)) {
    action_error = std::move(refused->text);
    return;
  }
  if (core::try_send_command(worker, std::move(std::get<core::WorkerCommand>(request)))) {
    action_error.reset();
  } else {
    action_error = std::string(busy_text);
  }
}

void App::update(Clock::time_point now) {
  if (worker.status) {
    if (auto taken = core::take_status(*worker.status)) {
      // The input fields are filled from the first status alone; later ones would overwrite what
      // the user is typing.
      if (!snapshot_seen) {
        server_input = taken->server.value_or(std::string(default_server));
        slot_input = taken->slot.value_or(std::string());
      }
      status = std::move(*taken);
      snapshot_seen = true;
      last_snapshot_at = now;
    }
  }
  // The time starts at the App's creation, so a worker that never reports is shown as stale too.
  if (now - last_snapshot_at > stale_after) status.stale = true;

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float width = std::max(display.x, 1.0f);
  const float min_height = points(20);

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, min_height), ImVec2(width, FLT_MAX));
  ImGui::Begin("##top-panel", nullptr, panel_flags | ImGuiWindowFlags_AlwaysAutoResize);
  draw_header(*this);
  // The top and bottom panels size themselves, so they come first: in a window 800 high, heights
  // of 100 and 200 leave 500 for the middle.
  const float top = ImGui::GetWindowHeight();
  ImGui::End();

  ImGui::SetNextWindowPos(ImVec2(0, display.y), ImGuiCond_Always, ImVec2(0, 1));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, min_height), ImVec2(width, FLT_MAX));
  ImGui::Begin("##bottom-panel", nullptr, panel_flags | ImGuiWindowFlags_AlwaysAutoResize);
  draw_command_panel(*this);
  const float bottom = ImGui::GetWindowHeight();
  ImGui::End();

  const float middle = std::max(display.y - top - bottom, 1.0f);
  ImGui::SetNextWindowPos(ImVec2(width, top), ImGuiCond_Always, ImVec2(1, 0));
  ImGui::SetNextWindowSize(ImVec2(points(360), middle), ImGuiCond_FirstUseEver);
  // Equal lower and upper heights leave just the width adjustable.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(points(96), width), middle),
                                      ImVec2(std::max(width, points(96)), middle));
  ImGui::Begin("##side-panel", nullptr, panel_flags);
  draw_session_panel(*this);
  const float side = ImGui::GetWindowWidth();
  ImGui::End();

  ImGui::SetNextWindowPos(ImVec2(0, top));
  ImGui::SetNextWindowSize(ImVec2(std::max(width - side, 1.0f), middle));
  ImGui::Begin("##central-panel", nullptr, panel_flags | ImGuiWindowFlags_NoResize);
  draw_activity_panel(*this);
  ImGui::End();
}

}  // namespace dovemark::gui
