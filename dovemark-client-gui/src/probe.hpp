#pragma once
// What a frame showed: while a FrameProbe lives, every widget the panels add is also recorded with its
// text, colour, state and rectangle. Tests read it as a user reads the window and click by rectangle.

#include <optional>
#include <string>
#include <vector>

#include "panels.hpp"

namespace dovemark::gui {

enum class Widget {
  Heading,
  Label,
  SmallLabel,
  MonoLabel,
  Button,
  TextField,
  Checkbox,
  Selectable,
  Section,
  ProgressBar,
  Link,
  Separator,
  ScrollArea,
};

struct ShownItem {
  Widget widget = Widget::Label;
  std::string text;            // label, button text, field name, section title, progress text
  std::optional<Rgba> colour;  // set when the text has a colour of its own
  bool enabled = true;
  bool selected = false;  // selectable drawn as selected, section open, check box ticked
  float fraction = 0;     // progress bar
  float max_height = 0;   // scroll area with a height limit (0: none)
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class FrameProbe {
 public:
  FrameProbe();
  ~FrameProbe();
  FrameProbe(const FrameProbe&) = delete;
  FrameProbe& operator=(const FrameProbe&) = delete;

  std::vector<ShownItem> items;
};

namespace detail {
void record_shown(ShownItem item);
bool probing() noexcept;
}  // namespace detail

}  // namespace dovemark::gui
