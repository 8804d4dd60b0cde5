// Memory of the window's font atlas (its RGBA texture, as the renderer uploads it): with DejaVu's
// scripts only, after a session's worth of Chinese, Japanese and Korean names added as they appear,
// and, for comparison, with the fallback's common CJK ranges merged in whole at start-up.

#include <cstdio>
#include <string>

#include <imgui.h>

#include "fonts.hpp"

namespace {

// Texture size in bytes at RGBA32, and the atlas's dimensions.
void report(const char* what) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  std::printf("%-58s %5d x %5d  %8.2f MB\n", what, width, height, width * height * 4 / 1048576.0);
}

// `count` consecutive characters from `first`, as UTF-8.
std::string run_of(char32_t first, int count) {
  std::string out;
  for (char32_t c = first; c < first + count; ++c) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

int main() {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  dovemark::gui::install_theme_and_fonts(1.0f);
  report("DejaVu scripts only (start-up)");

  // A large room's names: 300 ideographs, 100 kana, 200 Hangul syllables.
  dovemark::gui::need_glyphs(run_of(0x4E00, 300) + run_of(0x30A1, 100) + run_of(0xAC00, 200));
  dovemark::gui::add_needed_glyphs();
  report("plus 600 CJK characters added as they appear");

  // What merging the common ranges at start-up would cost instead.
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
  builder.AddRanges(atlas->GetGlyphRangesJapanese());
  builder.AddRanges(atlas->GetGlyphRangesKorean());
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  std::string all;
  for (int i = 0; ranges[i] != 0; i += 2)
    for (unsigned c = ranges[i]; c <= ranges[i + 1]; ++c)
      if (c >= 0x800) all += run_of(static_cast<char32_t>(c), 1);
  dovemark::gui::need_glyphs(all);
  dovemark::gui::add_needed_glyphs();
  report("common Chinese, Japanese and Korean ranges merged whole");
  ImGui::DestroyContext();
}
