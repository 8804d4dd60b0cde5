#pragma once
// Thin wrappers over the ImGui widgets the panels use: each draws one widget in this window's style
// and records it for a FrameProbe.

#include <string>
#include <string_view>
#include <vector>

#include "panels.hpp"

namespace dovemark::gui::widgets {

void heading(std::string_view text);
void label(std::string_view text);
void coloured_label(std::string_view text, Rgba colour);
void small_label(std::string_view text);
// Labels left to right, continued on a new line when the next one would not fit.
void wrapped_labels(const std::vector<std::string>& texts);
// Lines up the next label with a text field on the same row.
void align_to_fields();

bool button(std::string_view text, bool enabled = true);
bool checkbox(std::string_view text, bool& value);
// Returns true when Enter was pressed in the field this frame.
bool text_field(std::string_view name, std::string& value, float width, bool password = false,
                std::string_view hint = {});
bool selectable(std::string_view text, bool selected, int id);
// A collapsing section; returns whether it is open. The identity is the pointer-sized id in the
// current id scope, so the title can change without closing the section.
bool section(std::string_view title, const void* id, bool default_open);
void progress_bar(float fraction, std::string_view text);
bool link(std::string_view text);
void separator(float spacing_points);

// A vertical scroll area; with max_height_points > 0 it is as tall as its content up to that height,
// otherwise it fills the rest of the panel. Always pair with end_scroll_area.
void begin_scroll_area(const char* id, float max_height_points, bool stick_to_bottom = false);
void end_scroll_area();

// The text split where ImGui's word wrap breaks it at `width` in the current font.
std::vector<std::string_view> wrap_text(std::string_view text, float width);

// A coloured line whose text can be selected and copied; a long one wraps at the panel's edge.
void selectable_text_line(const std::string& text, Rgba colour, bool monospace, int id);

}  // namespace dovemark::gui::widgets
