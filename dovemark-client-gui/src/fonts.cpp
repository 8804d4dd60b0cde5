#include "fonts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <imgui.h>

#include "archipelago/util/utf8.hpp"

namespace dovemark::gui {
namespace detail {
extern const unsigned char dejavu_sans_ttf[];
extern const std::size_t dejavu_sans_ttf_size;
extern const unsigned char dejavu_sans_mono_ttf[];
extern const std::size_t dejavu_sans_mono_ttf_size;
extern const unsigned char cjk_fallback_ttc[];
extern const std::size_t cjk_fallback_ttc_size;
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

// Characters beyond DejaVu's (Chinese, Japanese and Korean above all) come from the fallback font,
// but only those some shown text has used: the fallback holds tens of thousands, which in every
// style would make an atlas of hundreds of megabytes, while a session's names use a few dozen.
std::unordered_set<ImWchar> known_glyphs;  // in the atlas or waiting for its next build
std::vector<ImWchar> added_ranges;         // pairs of the fallback's glyphs in the atlas, then 0
bool glyphs_waiting = false;

bool in_base_ranges(std::uint32_t c) {
  for (std::size_t i = 0; glyph_ranges[i] != 0; i += 2)
    if (c >= glyph_ranges[i] && c <= glyph_ranges[i + 1]) return true;
  return false;
}

ImFont* add(const unsigned char* data, std::size_t size, float pixels) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes are part of the program
  config.OversampleH = 2;
  config.OversampleV = 1;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels,
                                             &config, glyph_ranges);
  if (added_ranges.size() > 1) {
    ImFontConfig merged;
    merged.FontDataOwnedByAtlas = false;
    merged.MergeMode = true;
    merged.OversampleH = 1;  // ideographs are wide enough not to need it
    merged.OversampleV = 1;
    atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(detail::cjk_fallback_ttc),
                                static_cast<int>(detail::cjk_fallback_ttc_size), pixels, &merged,
                                added_ranges.data());
  }
  return font;
}

void build_fonts(float scale) {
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

}  // namespace

void install_theme_and_fonts(float scale) {
  if (!(scale > 0)) scale = 1;
  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.ScaleAllSizes(scale);
  build_fonts(scale);
}

void need_glyphs(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = archipelago::utf8::decode(text, at);
    // A byte that begins no well-formed character needs no glyph of its own.
    at += c ? c->length : 1;
    // ImWchar is 16 bits in this build: characters beyond the first plane cannot be added.
    if (!c || c->code_point < 0x80 || c->code_point > 0xFFFF || in_base_ranges(c->code_point)) continue;
    if (known_glyphs.insert(static_cast<ImWchar>(c->code_point)).second) glyphs_waiting = true;
  }
}

bool add_needed_glyphs() {
  if (!glyphs_waiting) return false;
  glyphs_waiting = false;
  std::vector<ImWchar> glyphs(known_glyphs.begin(), known_glyphs.end());
  std::sort(glyphs.begin(), glyphs.end());
  added_ranges.clear();
  for (ImWchar c : glyphs) {
    if (!added_ranges.empty() && added_ranges.back() + 1 == c) {
      added_ranges.back() = c;
    } else {
      added_ranges.push_back(c);
      added_ranges.push_back(c);
    }
  }
  added_ranges.push_back(0);
  build_fonts(current.scale);
  return true;
}

const Fonts& fonts() noexcept {
  return current;
}

float points(float value) noexcept {
  return value * current.scale;
}

}  // namespace dovemark::gui
