#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "archipelago/util/utf8.hpp"

namespace archipelago::utf8 {
namespace {

// Each text is one sequence, or what stands of one: the length the check gives it and, when it is
// well-formed, its code point.
TEST(Utf8, OneSequence) {
  const struct {
    std::string_view text;
    int length;
    std::optional<char32_t> code_point;
  } cases[] = {
      // The first and last code point of each length.
      {std::string_view("\0", 1), 1, U'\0'},
      {"\x7F", 1, U'\x7F'},
      {"\xC2\x80", 2, U'\x80'},
      {"\xDF\xBF", 2, U'\x7FF'},
      {"\xE0\xA0\x80", 3, U'\x800'},
      {"\xEF\xBF\xBF", 3, U'\xFFFF'},
      {"\xF0\x90\x80\x80", 4, U'\x10000'},
      {"\xF4\x8F\xBF\xBF", 4, U'\x10FFFF'},
      // Beside the surrogates.
      {"\xED\x9F\xBF", 3, U'\xD7FF'},
      {"\xEE\x80\x80", 3, U'\xE000'},
      // Overlong forms.
      {"\xC0\x80", malformed, std::nullopt},
      {"\xC1\xBF", malformed, std::nullopt},
      {"\xE0\x80\x80", malformed, std::nullopt},
      {"\xE0\x9F\xBF", malformed, std::nullopt},
      {"\xF0\x80\x80\x80", malformed, std::nullopt},
      {"\xF0\x8F\xBF\xBF", malformed, std::nullopt},
      // Surrogates.
      {"\xED\xA0\x80", malformed, std::nullopt},
      {"\xED\xBF\xBF", malformed, std::nullopt},
      // Past U+10FFFF, and bytes that start no sequence.
      {"\xF4\x90\x80\x80", malformed, std::nullopt},
      {"\xF5\x80\x80\x80", malformed, std::nullopt},
      {"\xF8\x88\x80\x80\x80", malformed, std::nullopt},
      {"\xFF", malformed, std::nullopt},
      {"\x80", malformed, std::nullopt},
      {"\xBF\x80", malformed, std::nullopt},
      // Cut short by the end of the text, and by a byte that cannot follow.
      {"\xC3", truncated, std::nullopt},
      {"\xE2\x82", truncated, std::nullopt},
      {"\xF0\x9F\x98", truncated, std::nullopt},
      {"\xE0", truncated, std::nullopt},
      {"\xE0\x9F", malformed, std::nullopt},
      {"\xC3\x41", malformed, std::nullopt},
      {"\xE2\x82\x41", malformed, std::nullopt},
      {"\xF0\x9F\x98\xC3", malformed, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(std::string(c.text));
    EXPECT_EQ(sequence_length(c.text.data(), c.text.data() + c.text.size()), c.length) << shown;
    const auto decoded = decode(c.text, 0);
    EXPECT_EQ(decoded, c.code_point ? std::optional(Decoded{*c.code_point, c.text.size()}) : std::nullopt)
        << shown;
    EXPECT_EQ(is_valid(c.text), c.code_point.has_value()) << shown;
    if (c.code_point) {
      std::string encoded = "a";
      append(encoded, *c.code_point);
      EXPECT_EQ(encoded, "a" + std::string(c.text)) << shown;
    }
  }
}

TEST(Utf8, TextsAreReadSequenceBySequence) {
  const std::string_view text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(decode(text, 1), (Decoded{U'\xE9', 2}));
  EXPECT_EQ(decode(text, 3), (Decoded{U'\x4E2D', 3}));
  EXPECT_EQ(decode(text, 6), (Decoded{U'\x1F600', 4}));
  EXPECT_EQ(decode(text, 2), std::nullopt);  // inside a sequence
  EXPECT_EQ(decode(text, text.size()), std::nullopt);
  EXPECT_TRUE(is_valid(text));
  EXPECT_TRUE(is_valid(""));
  EXPECT_FALSE(is_valid("ok \xE2\x82 then"));
  EXPECT_FALSE(is_valid(std::string(text) + "\xF0\x9F\x98"));
}

}  // namespace
}  // namespace archipelago::utf8
