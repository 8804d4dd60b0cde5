/*
 * Pins down the exact text the JSON writer produces, for doubles, string literals, nested
 * structures and untyped values. The first tests call write_double and write_string_literal, which
 * append to a string the caller owns. The later ones drive a Writer call by call or hand a whole
 * Value to to_string. write_sample feeds the same calls to the compact and the pretty test, so a
 * change to it has to be matched in both expected texts.
 */
#include "archipelago/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace archipelago::json {
namespace {

std::string double_text(double d) {
  std::string out;
  write_double(out, d);
  return out;
}

// Plain notation holds from 1e-5 up to, but not including, 1e16, and whole values keep ".0" so
// they still read as floating point. 9999999999999998.0 is the last double below the upper edge,
// since doubles are 2 apart there. Zero keeps its sign, and NaN and the infinities become null
// because JSON has no number for them.
TEST(WriteDouble, FormsByMagnitude) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {-0.25, "-0.25"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456.0, "123456.0"},
      {1700000000.5, "1700000000.5"},
      // The edges of plain notation.
      {1e-5, "0.00001"},
      {-1e-5, "-0.00001"},
      {1.25e-5, "0.0000125"},
      {9.999e-6, "9.999e-6"},
      {1e15 + 0.5, "1000000000000000.5"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      // Exponent form: one digit, optional fraction, signed exponent without leading zeros.
      {2.5e-7, "2.5e-7"},
      {1.5e300, "1.5e+300"},
      {-1.5e300, "-1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(double_text(c.value), c.text) << "value " << c.value;
}

TEST(WriteDouble, ReadsBackToTheSameBits) {
  // These values need many digits or sit at the limits of the type, such as the smallest subnormal
  // and the smallest normal double. 9007199254740993 is 2^53 + 1, which no double can hold, so the
  // literal is already rounded to 9007199254740992 and that is the value that must come back.
  const double values[] = {0.1,
                           1.0 / 3.0,
                           2.0 / 3.0 * 1e-5,
                           123456789.123456789,
                           4.9406564584124654e-324,
                           2.2250738585072014e-308,
                           9007199254740993.0,
                           1e22,
                           6.02214076e23,
                           -7.5e-9};
  for (double d : values) {
    const std::string text = double_text(d);
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc{}) << text;
    // from_chars stops at the first character it can't use, so this fails if the text has anything
    // after the number.
    EXPECT_EQ(end, text.data() + text.size()) << text;
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
  }
}

TEST(WriteStringLiteral, EscapesOnlyWhatJsonRequires) {
  const struct {
    // A view carries its own length, which lets a row hold a NUL inside the text; the escaped
    // output never contains one, so a plain C string is enough for it.
    std::string_view in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x1b", R"("\u0001\u001f\u001b")"},
      // DEL, a solidus and non-ASCII text are written as given.
      {"\x7f/", "\"\x7f/\""},
      {"Dovemark \xe2\x80\x94 Mossling \xf0\x9f\x90\xa6",
       "\"Dovemark \xe2\x80\x94 Mossling \xf0\x9f\x90\xa6\""},
      // Bytes that are not valid UTF-8 pass through untouched as well.
      {"\xff\xfe", "\"\xff\xfe\""},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the literal is appended and what was there
    // stays.
    std::string out = "prefix:";
    write_string_literal(out, c.in);
    EXPECT_EQ(out, std::string("prefix:") + c.out);
  }
}

// A nested structure written through the streaming calls, used for both layouts.
void write_sample(Writer& w) {
  w.begin_object();
  // Each key call is followed by exactly one value, either a scalar or a begin/end pair. Commas
  // and colons are left to the Writer.
  w.key("name");
  w.string("Mossling");
  w.key("ids");
  w.begin_array();
  w.signed_number(-1);
  // This is 2^64 - 1, too large for a signed 64-bit integer and not exact as a double, so it must
  // stay unsigned all the way to the text.
  w.unsigned_number(18446744073709551615u);
  w.float_number(0.5);
  w.end_array();
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("empty_map");
  w.begin_object();
  w.end_object();
  w.key("nested");
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("none");
  w.null();
  w.key("rows");
  w.begin_array();
  w.begin_object();
  w.key("a");
  w.boolean(false);
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.end_object();
  w.end_object();
}

TEST(Writer, CompactHasNoWhitespace) {
  std::string out;
  Writer w(out);
  write_sample(w);
  EXPECT_EQ(out, R"({"name":"Mossling","ids":[-1,18446744073709551615,0.5],"empty_list":[],"empty_map":{},)"
                 R"("nested":{"ok":true,"none":null,"rows":[{"a":false},[]]}})");
}

TEST(Writer, PrettyIndentsTwoSpacesPerLevel) {
  std::string out;
  Writer w(out, Layout::Pretty);
  write_sample(w);
  // Empty containers stay closed on one line at any depth, and no newline follows the last brace.
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"Mossling\",\n"
            "  \"ids\": [\n"
            "    -1,\n"
            "    18446744073709551615,\n"
            "    0.5\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"nested\": {\n"
            "    \"ok\": true,\n"
            "    \"none\": null,\n"
            "    \"rows\": [\n"
            "      {\n"
            "        \"a\": false\n"
            "      },\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(Writer, PrettyScalarsAndEmptyContainersAtTopLevel) {
  EXPECT_EQ(to_string(Value(Array{}), Layout::Pretty), "[]");
  EXPECT_EQ(to_string(Value(Object{}), Layout::Pretty), "{}");
  EXPECT_EQ(to_string(Value("x\n"), Layout::Pretty), "\"x\\n\"");
}

TEST(Writer, UntypedObjectsSortedByKeyLaterDuplicateWins) {
  // Byte order: upper case before lower case, a prefix before its extensions, UTF-8 after ASCII.
  Value inner(Object{{"b", Value::from_unsigned(2)}, {"a", Value::from_unsigned(1)}});
  // Keys sort by byte value: "Z" (0x5A), then "a" (0x61), "z" (0x7A) and 0xC3. Of the three "dup"
  // entries only "third" is written, and the object inside the list is sorted too.
  Value v(Object{
      {"zeta", Value(true)},
      {"\xc3\xa9", Value("e-acute")},
      {"Zeta", Value(nullptr)},
      {"dup", Value::from_unsigned(1)},
      {"ab", Value(1.0)},
      {"a", Value::from_signed(-3)},
      {"dup", Value("second")},
      {"list", Value(Array{inner, Value(Object{})})},
      {"dup", Value("third")},
  });
  EXPECT_EQ(to_string(v), R"({"Zeta":null,"a":-3,"ab":1.0,"dup":"third","list":[{"a":1,"b":2},{}],)"
                          "\"zeta\":true,\"\xc3\xa9\":\"e-acute\"}");
}

TEST(Writer, UntypedNumbersByKind) {
  Value v(Array{Value::from_unsigned(0), Value::from_signed(std::numeric_limits<std::int64_t>::min()),
                Value(-0.0), Value(1e16), Value(3.0)});
  EXPECT_EQ(to_string(v), "[0,-9223372036854775808,-0.0,1e+16,3.0]");
}

TEST(Writer, AppendsToExistingText) {
  std::string out = "[";
  Writer w(out);
  // The open bracket already in the string doesn't count as a container of this Writer, so neither
  // a comma nor a closing bracket is added.
  w.value(Value(Object{{"k", Value("v")}}));
  EXPECT_EQ(out, R"([{"k":"v"})");
}

}  // namespace
}  // namespace archipelago::json
