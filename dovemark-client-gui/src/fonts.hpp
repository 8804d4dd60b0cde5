#pragma once
// The embedded fonts and the window's scale: DejaVu Sans in four styles, rasterised for the window's
// content scale, with the Chinese, Japanese and Korean characters of a fallback font merged in as
// texts use them, so every text the window shows has its glyphs whatever the machine has installed.

#include <string_view>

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

// Notes the characters of a text about to be shown that the atlas lacks (Chinese, Japanese and
// Korean ones above all); the next add_needed_glyphs adds them from the embedded fallback font.
void need_glyphs(std::string_view text);
// Between frames: rebuilds the atlas with the glyphs noted since the last call. True when it did, so
// the renderer must make its font texture again.
bool add_needed_glyphs();

const Fonts& fonts() noexcept;

// A length in logical points as ImGui units.
float points(float value) noexcept;

}  // namespace dovemark::gui
