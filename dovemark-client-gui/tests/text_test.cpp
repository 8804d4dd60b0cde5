#include "text.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace dovemark::gui::text {
namespace {

// Only well-formed white-space characters are trimmed; bytes that merely look like one stay.
TEST(Text, TrimTakesWellFormedWhiteSpaceOnly) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t moss \r\n", "moss"},
      {"\xC2\xA0moss\xE3\x80\x80", "moss"},                // no-break space, ideographic space
      {"\xE2\x80\x83moss\xE2\x80\xA8", "moss"},            // em space, line separator
      {"\xC0\xA0moss", "\xC0\xA0moss"},                    // an overlong form of a space is no space
      {"moss\xC2", "moss\xC2"},                            // cut short
      {"\xE3\x80moss", "\xE3\x80moss"},                    // a lead byte and one continuation
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.input), c.trimmed) << c.input;
}

}  // namespace
}  // namespace dovemark::gui::text
