#include "dovemark/gui/fonts.hpp"

#include <cstddef>

#include <imgui.h>

namespace dovemark::gui {
namespace detail {
extern const unsigned char dejavu_sans_ttf[];
extern const std::size_t dejavu_sans_ttf_size;
extern const unsigned char dejavu_sans_mono_ttf[];
extern const std::size_t dejavu_sans_mono_ttf_size;
}  // namespace detail

namespace {

Fonts current;

// The scripts and symbols DejaVu Sans covers that names and the window's own texts use: Latin,
// Greek, Cyrillic, punctuation (the ellipsis), arrows, shapes (the diamond) and the replacement mark.
constexpr ImWchar glyph_ranges[] = {
    0x0020, 0x024F,  // Latin
    0x0250, 0x02FF,  // IPA, modifier letters
    0x0300, 0x036F,  // combining marks
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic
    0x0530, 0x058F,  // Armenian
    0x10A0, 0x10FF,  // Georgian
    0x1E00, 0x1FFF,  // Latin and Greek extended
    0x2000, 0x206F,  // punctuation
    0x20A0, 0x20CF,  // currency
    0x2100, 0x22FF,  // letterlike, arrows, mathematical operators
    0x2500, 0x27BF,  // box drawing, shapes, symbols, dingbats
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

constexpr float body_size = 15;
constexpr float heading_size = 20;
constexpr float small_size = 12;

ImFont* add(const unsigned char* data, std::size_t size, float pixels) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes are part of the program
  config.OversampleH = 2;
  config.OversampleV = 1;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size),
                                                    pixels, &config, glyph_ranges);
}

}  // namespace

void install_theme_and_fonts(float scale) {
  if (!(scale > 0)) scale = 1;
  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.ScaleAllSizes(scale);

  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  current.scale = scale;
  // The monospace face has the body's size so that log lines of every kind are equally tall.
  current.body = add(detail::dejavu_sans_ttf, detail::dejavu_sans_ttf_size, body_size * scale);
  current.heading = add(detail::dejavu_sans_ttf, detail::dejavu_sans_ttf_size, heading_size * scale);
  current.small = add(detail::dejavu_sans_ttf, detail::dejavu_sans_ttf_size, small_size * scale);
  current.mono = add(detail::dejavu_sans_mono_ttf, detail::dejavu_sans_mono_ttf_size, body_size * scale);
  ImGui::GetIO().FontDefault = current.body;
  atlas->Build();
}

const Fonts& fonts() noexcept {
  return current;
}

float points(float value) noexcept {
  return value * current.scale;
}

}  // namespace dovemark::gui
