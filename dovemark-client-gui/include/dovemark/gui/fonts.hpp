#pragma once
// The embedded fonts and the window's scale: DejaVu Sans in four styles, rasterised for the window's
// content scale, so every text the window shows has its glyphs whatever the machine has installed.

struct ImFont;

namespace dovemark::gui {

struct Fonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  ImFont* small = nullptr;
  ImFont* mono = nullptr;
  float scale = 1;
};

// Clears the current ImGui context's font atlas, adds the four fonts for `scale`, makes the body font
// the default and builds the atlas. Also resets the style to the dark theme scaled by `scale`.
void install_theme_and_fonts(float scale);

const Fonts& fonts() noexcept;

// A length in logical points as ImGui units.
float points(float value) noexcept;

}  // namespace dovemark::gui
