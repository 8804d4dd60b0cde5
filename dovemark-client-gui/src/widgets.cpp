#include "widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "fonts.hpp"
#include "probe.hpp"

namespace dovemark::gui::widgets {
namespace {

ImVec4 to_imgui(Rgba c) {
  return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// Records a widget shown in the rectangle from `min` to `max`.
void record_at(ImVec2 min, ImVec2 max, Widget widget, std::string_view text,
               std::optional<Rgba> colour = std::nullopt, bool enabled = true, bool selected = false) {
  ShownItem item;
  item.widget = widget;
  item.text = std::string(text);
  item.colour = colour;
  item.enabled = enabled;
  item.selected = selected;
  item.x0 = min.x;
  item.y0 = min.y;
  item.x1 = max.x;
  item.y1 = max.y;
  detail::record_shown(std::move(item));
}

// Records the widget just added, in its own rectangle.
void record(Widget widget, std::string_view text, std::optional<Rgba> colour = std::nullopt,
            bool enabled = true, bool selected = false) {
  if (!detail::probing()) return;
  record_at(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), widget, text, colour, enabled, selected);
}

void text(std::string_view s) {
  need_glyphs(s);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

// A label that continues on the next line at the panel's edge instead of being cut off there.
void wrapped_text(std::string_view s) {
  ImGui::PushTextWrapPos(0.0f);
  text(s);
  ImGui::PopTextWrapPos();
}

struct ScrollAreaFrame {
  ImGuiID id;
  bool measure;
  bool stick;
  bool was_at_end;
};
std::vector<ScrollAreaFrame> scroll_areas;

}  // namespace

void heading(std::string_view s) {
  ImGui::PushFont(fonts().heading);
  text(s);
  ImGui::PopFont();
  record(Widget::Heading, s);
}

void label(std::string_view s) {
  wrapped_text(s);
  record(Widget::Label, s);
}

void coloured_label(std::string_view s, Rgba colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
  wrapped_text(s);
  ImGui::PopStyleColor();
  record(Widget::Label, s, colour);
}

void small_label(std::string_view s) {
  ImGui::PushFont(fonts().small);
  ImGui::PushTextWrapPos(0.0f);
  text(s);
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
  record(Widget::SmallLabel, s);
}

void wrapped_labels(const std::vector<std::string>& texts) {
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      const float last_right = ImGui::GetItemRectMax().x;
      const float width = ImGui::CalcTextSize(texts[i].c_str()).x;
      if (last_right + spacing + width <= right) ImGui::SameLine();
    }
    label(texts[i]);
  }
}

void align_to_fields() {
  ImGui::AlignTextToFramePadding();
}

bool button(std::string_view s, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const std::string id(s);
  const bool clicked = ImGui::Button(id.c_str());
  ImGui::EndDisabled();
  record(Widget::Button, s, std::nullopt, enabled);
  return clicked && enabled;
}

bool checkbox(std::string_view s, bool& value) {
  const std::string id(s);
  const bool changed = ImGui::Checkbox(id.c_str(), &value);
  record(Widget::Checkbox, s, std::nullopt, true, value);
  return changed;
}

bool text_field(std::string_view name, std::string& value, float width, bool password,
                std::string_view hint) {
  const std::string id = "##" + std::string(name);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (password) flags |= ImGuiInputTextFlags_Password;
  ImGui::SetNextItemWidth(std::max(width, 1.0f));
  need_glyphs(value);
  bool entered;
  if (hint.empty()) {
    entered = ImGui::InputText(id.c_str(), &value, flags);
  } else {
    const std::string hint_text(hint);
    entered = ImGui::InputTextWithHint(id.c_str(), hint_text.c_str(), &value, flags);
  }
  record(Widget::TextField, name);
  return entered;
}

bool selectable(std::string_view s, bool selected, int id) {
  // The text is drawn apart from the widget's id, so any text shows exactly as it is.
  ImGui::PushID(id);
  const ImVec2 start = ImGui::GetCursorPos();
  const ImVec2 size(0.0f, ImGui::GetTextLineHeight());
  const bool clicked = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_AllowItemOverlap, size);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::SetCursorPos(start);
  text(s);
  ImGui::PopID();
  if (detail::probing()) record_at(min, max, Widget::Selectable, s, std::nullopt, true, selected);
  return clicked;
}

bool section(std::string_view title, const void* id, bool default_open) {
  // The default applies when the section first appears; after that the section keeps its state.
  ImGui::SetNextItemOpen(default_open, ImGuiCond_Once);
  need_glyphs(title);
  const std::string shown(title);
  const bool open = ImGui::TreeNodeEx(id, ImGuiTreeNodeFlags_CollapsingHeader, "%s", shown.c_str());
  record(Widget::Section, title, std::nullopt, true, open);
  return open;
}

void progress_bar(float fraction, std::string_view s) {
  const std::string overlay(s);
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), overlay.c_str());
  if (detail::probing()) {
    record(Widget::ProgressBar, s);
  }
}

bool link(std::string_view s) {
  const ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered];
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  text(s);
  ImGui::PopStyleColor();
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(colour));
  }
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  record(Widget::Link, s);
  return clicked;
}

void separator(float spacing_points) {
  const float half = points(spacing_points) / 2;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::Dummy(ImVec2(0, half));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, half));
  ImGui::PopStyleVar();
  record(Widget::Separator, "");
}

void begin_scroll_area(const char* id, float max_height_points, bool stick_to_bottom) {
  const ImGuiID child_id = ImGui::GetID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  float height = 0;  // fill what is left
  const bool measure = max_height_points > 0;
  if (measure) {
    // As tall as the content was last frame, up to the limit.
    const float content = storage->GetFloat(child_id, 0.0f);
    height = std::clamp(content, 1.0f, points(max_height_points));
  }
  ImGui::BeginChild(child_id, ImVec2(0, height), false);
  if (detail::probing()) {
    ShownItem item;
    item.widget = Widget::ScrollArea;
    item.text = id;
    item.max_height = max_height_points;
    detail::record_shown(std::move(item));
  }
  scroll_areas.push_back({child_id, measure, stick_to_bottom, ImGui::GetScrollY() >= ImGui::GetScrollMaxY()});
}

void end_scroll_area() {
  const ScrollAreaFrame frame = scroll_areas.back();
  scroll_areas.pop_back();
  if (frame.stick && frame.was_at_end) ImGui::SetScrollHereY(1.0f);
  const float content =
      ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
  ImGui::EndChild();
  if (frame.measure) ImGui::GetStateStorage()->SetFloat(frame.id, content);
}

std::vector<std::string_view> wrap_text(std::string_view s, float width) {
  std::vector<std::string_view> lines;
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const char* begin = s.data();
  const char* const end = s.data() + s.size();
  while (begin < end) {
    const char* stop = font->CalcWordWrapPositionA(scale, begin, end, std::max(width, 1.0f));
    // Not even one character fits: take it anyway, whole, so the loop always moves on.
    if (stop == begin && *begin != '\n') {
      ++stop;
      while (stop < end && (static_cast<unsigned char>(*stop) & 0xC0) == 0x80) ++stop;
    }
    lines.emplace_back(begin, static_cast<std::size_t>(stop - begin));
    begin = stop;
    if (begin < end && *begin == '\n') {
      ++begin;
    } else {
      // A wrapped line starts at its next word, as ImGui's own wrapping does.
      while (begin < end && *begin == ' ') ++begin;
    }
  }
  if (lines.empty()) lines.emplace_back(s.data(), 0);
  return lines;
}

void selectable_text_line(const std::string& line, Rgba colour, bool monospace, int id) {
  if (monospace) ImGui::PushFont(fonts().mono);
  const float width = ImGui::GetContentRegionAvail().x;
  // A little less than the row, so the text cursor at the end of a line never scrolls it sideways.
  need_glyphs(line);
  const std::vector<std::string_view> lines = wrap_text(line, width - ImGui::GetFontSize());
  const float height = static_cast<float>(lines.size()) * ImGui::GetTextLineHeight();
  if (!ImGui::IsRectVisible(ImVec2(width, height))) {
    // Out of view: only its room is kept, so the scroll area stays as long as the whole log.
    ImGui::Dummy(ImVec2(width, height));
    if (monospace) ImGui::PopFont();
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushID(id);
  // Read-only: ImGui never writes through the pointer, it only lets the user select and copy.
  if (lines.size() == 1) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##line", const_cast<char*>(line.c_str()), line.size() + 1,
                     ImGuiInputTextFlags_ReadOnly);
  } else {
    // ImGui's text fields do not wrap: the breaks are put in where its word wrap would put them.
    std::string wrapped;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) wrapped += '\n';
      wrapped += lines[i];
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::InputTextMultiline("##lines", wrapped.data(), wrapped.size() + 1, ImVec2(-FLT_MIN, height),
                              ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_NoHorizontalScroll);
    ImGui::PopStyleVar();
  }
  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  if (monospace) ImGui::PopFont();
  record(monospace ? Widget::MonoLabel : Widget::Label, line, colour);
}

}  // namespace dovemark::gui::widgets
