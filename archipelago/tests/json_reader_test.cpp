/*
 * Checks the JSON layer from both ends: parse, which turns a whole text into a Value, and Reader,
 * which walks a text step by step. The first tests cover numbers, strings, containers and the
 * equality of values. A shared table of malformed texts is then run through parse and through
 * skip_value, which must report the same error at the same place. The rest covers the nesting
 * limit, walking containers entry by entry, positions, and the wording used to describe a value
 * that was found.
 */
#include "archipelago/json/reader.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace archipelago::json {
namespace {

using namespace std::string_literals;

// Returns a null Value when parsing fails, after recording the failure, so the calling test can go
// on. EXPECT is needed because the ASSERT macros cannot be used in a function that returns a
// value.
Value parsed(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value.has_value()) << "text: " << text << "\nerror: " << value.error().message();
  return value ? *std::move(value) : Value();
}

// The key next_key moved to; nullopt at the end of the object or on an error (which fails the test).
std::optional<std::string> next_key(Reader& reader) {
  // The result has two layers: the outer one tells an error from success, the inner one a key from
  // the end of the object. This helper folds both into nullopt, so tests that expect an error call
  // the reader directly.
  auto key = reader.next_key();
  EXPECT_TRUE(key.has_value()) << key.error().message();
  return key ? *std::move(key) : std::nullopt;
}

TEST(JsonParse, Numbers) {
  // The kind follows the spelling. Plain digits give Unsigned, a leading minus gives Signed, and a
  // fraction or exponent gives Float even when the value is whole, as with 1e2. The text -0 is
  // Float too, because an integer could not keep its sign.
  const struct {
    std::string_view text;
    Kind kind;
    double value;  // compared through to_double for every kind
  } cases[] = {
      {"0", Kind::Unsigned, 0},
      {"7", Kind::Unsigned, 7},
      {"-1", Kind::Signed, -1},
      {" 42 ", Kind::Unsigned, 42},
      {"-0", Kind::Float, -0.0},
      {"-0.0", Kind::Float, -0.0},
      {"0.0", Kind::Float, 0.0},
      {"1.0", Kind::Float, 1.0},
      {"1e2", Kind::Float, 100.0},
      {"1E+2", Kind::Float, 100.0},
      {"25e-1", Kind::Float, 2.5},
      {"-1.5e-3", Kind::Float, -0.0015},
      {"1.7976931348623157e308", Kind::Float, 1.7976931348623157e308},
      // Integer literals beyond the 64-bit range become the nearest double.
      {"18446744073709551616", Kind::Float, 18446744073709551616.0},
      {"99999999999999999999", Kind::Float, 99999999999999999999.0},
      {"-9223372036854775809", Kind::Float, -9223372036854775808.0},
      {"123456789012345678901234567890", Kind::Float, 123456789012345678901234567890.0},
      // Underflow is zero, keeping the sign.
      {"1e-400", Kind::Float, 0.0},
      {"-1e-400", Kind::Float, -0.0},
      {"0.000000000000000000000000001e-300", Kind::Float, 0.0},
  };
  for (const auto& c : cases) {
    const Value v = parsed(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.to_double(), c.value) << c.text;
    // The comparison above treats -0.0 and 0.0 as equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(v.to_double()), std::signbit(c.value)) << c.text;
  }
}

// A value that passed through a double would lose its low digits here, so these compare the
// integers themselves.
TEST(JsonParse, IntegersAtTheEdgesOfTheRangeKeepEveryDigit) {
  EXPECT_EQ(parsed("18446744073709551615").as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parsed("9223372036854775808").as_unsigned(), std::uint64_t{1} << 63);
  // Twenty digits, as many as the largest 64-bit value has, so the number of digits alone cannot
  // decide whether a literal fits.
  EXPECT_EQ(parsed("10000000000000000000").as_unsigned(), 10000000000000000000U);
  EXPECT_EQ(parsed("-9223372036854775808").as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parsed("-9223372036854775807").as_signed(), std::numeric_limits<std::int64_t>::min() + 1);
  EXPECT_EQ(parsed("9007199254740993").as_unsigned(), 9007199254740993U);  // not representable as a double
}

TEST(JsonParse, StringsDecodeEscapesIntoUtf8) {
  // A surrogate pair joins into one code point: d83d and de00 give 0x10000 + 0x3D * 0x400 + 0x200
  // = 0x1F600, four bytes in UTF-8. The value with an embedded zero needs the s suffix, as a plain
  // literal would end at the zero. The last row holds the code points on both sides of the
  // surrogate gap and the highest one, written as raw bytes.
  const struct {
    std::string_view text;
    std::string value;
  } cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("a\u0000b")", "a\0b"s},
      {R"("ends with escape\n")", "ends with escape\n"},
      {"\"raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"",
       "raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F"},
      {"\"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF\"", "\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    const Value v = parsed(c.text);
    ASSERT_TRUE(v.is_string()) << c.text;
    EXPECT_EQ(v.as_string(), c.value) << c.text;
  }
}

// The string scan looks at several bytes at once; every special byte must be found wherever it falls.
TEST(JsonParse, SpecialBytesAreFoundAtEveryOffset) {
  // Padding of 0 to 23 bytes moves the special byte through each offset of blocks up to 24 bytes
  // wide. The same padding after it checks that scanning resumes properly.
  for (std::size_t n = 0; n < 24; ++n) {
    const std::string pad(n, 'a');
    EXPECT_EQ(parsed("\"" + pad + "\"").as_string(), pad) << n;
    EXPECT_EQ(parsed("\"" + pad + "\\n" + pad + "\"").as_string(), pad + "\n" + pad) << n;
    EXPECT_EQ(parsed("\"" + pad + "\xC3\xA9" + pad + "\"").as_string(), pad + "\xC3\xA9" + pad) << n;

    // The pieces are joined at run time on purpose: inside one literal, a following letter a would
    // be taken as another digit of the hex escape.
    const auto control = parse("\"" + pad + "\x1F" + pad + "\"");
    ASSERT_FALSE(control.has_value()) << n;
    EXPECT_EQ(control.error().text, syntax::control_character) << n;
    // The quote is column 1 and the padding fills columns 2 to n + 1, so the bad byte is at n + 2;
    // with n = 5 that is column 7.
    EXPECT_EQ(control.error().position, (Position{1, n + 2})) << n;

    const auto bad_utf8 = parse("\"" + pad + "\xFF" + pad + "\"");
    ASSERT_FALSE(bad_utf8.has_value()) << n;
    EXPECT_EQ(bad_utf8.error().text, syntax::invalid_unicode_code_point) << n;
    EXPECT_EQ(bad_utf8.error().position, (Position{1, n + 2})) << n;
  }
}

TEST(JsonParse, ObjectsKeepEveryMemberInDocumentOrder) {
  const Value v = parsed(R"({"b":1,"a":[true,false,null],"b":"again","":{}})");
  ASSERT_TRUE(v.is_object());
  const Object expected{
      {"b", Value::from_unsigned(1)},
      {"a", Value(Array{Value(true), Value(false), Value()})},
      {"b", Value("again")},
      {"", Value(Object{})},
  };
  // Two Values are equal when the last values of their keys agree, which would hide a lost first
  // b. The member lists are compared instead.
  EXPECT_EQ(v.as_object(), expected);
}

TEST(JsonParse, NestedContainersAndWhitespace) {
  // Whitespace of all four kinds stands around the text, and blanks surround the brackets, commas
  // and colon inside it.
  const Value v = parsed(" \t\r\n[ [ ] , { \"k\" : [ 1 , { } ] } , \"s\" , -2 ]\n ");
  const Value expected(Array{
      Value(Array{}),
      Value(Object{{"k", Value(Array{Value::from_unsigned(1), Value(Object{})})}}),
      Value("s"),
      Value::from_signed(-2),
  });
  EXPECT_EQ(v, expected);
}

// Equality and the writer go by each distinct key's last value, in byte order of the keys.
TEST(JsonValue, EffectiveMembersAndEquality) {
  // Byte order puts Z (0x5A) before a (0x61) and z (0x7A), and the accented key last because its
  // UTF-8 form starts with 0xC3. The repeated z counts once, with its last value 4.
  const Value v = parsed(R"({"z": 1, "\u00e9": 2, "a": 3, "z": 4, "Z": 5})");
  std::vector<std::pair<std::string, std::uint64_t>> members;
  // The entries are pointers to members, so v has to stay alive while they are read.
  for (const Member* m : effective_members(v.as_object()))
    members.emplace_back(m->key, m->value.as_unsigned());
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"Z", 5}, {"a", 3}, {"z", 4}, {"\xC3\xA9", 2}}));

  EXPECT_EQ(parsed(R"({"a": 1, "b": [2]})"), parsed(R"({"b": [2], "a": 1})"));
  // A repeated key equals an object that has just its last value, and the next line shows that the
  // first value does not count.
  EXPECT_EQ(parsed(R"({"a": 1, "a": 2})"), parsed(R"({"a": 2})"));
  EXPECT_NE(parsed(R"({"a": 1, "a": 2})"), parsed(R"({"a": 1})"));
  EXPECT_NE(parsed("[1, 2]"), parsed("[2, 1]"));
  // Equality looks at the kind as well as the number, so an integer differs from a float of the
  // same value.
  EXPECT_NE(parsed("1"), parsed("1.0"));
  EXPECT_NE(parsed("-1"), parsed("-1.0"));
}

// The text is a view, and one table row views huge_integer, a string built at start-up. That
// string must stay defined above the table, because objects in one source file are initialized
// from top to bottom.
struct ErrorCase {
  std::string_view text;
  std::string_view error;
  std::size_t line;
  std::size_t column;
};

// An integer literal whose nearest double is beyond the range.
const std::string huge_integer = "1" + std::string(400, '0');

// Syntax errors with the place they name: the offending byte, or one past the last byte at the end.
const ErrorCase syntax_errors[] = {
    {"", syntax::eof_value, 1, 1},
    {" \n ", syntax::eof_value, 2, 2},
    {"abc", syntax::expected_value, 1, 1},
    {"]", syntax::expected_value, 1, 1},
    {"[1,,2]", syntax::expected_value, 1, 4},
    {"[,1]", syntax::expected_value, 1, 2},
    {R"({"a":})", syntax::expected_value, 1, 6},
    // Literals.
    {"tr", syntax::eof_value, 1, 3},
    {"nul", syntax::eof_value, 1, 4},
    {"tru!", syntax::expected_ident, 1, 4},
    {"[nul]", syntax::expected_ident, 1, 5},
    {"tx", syntax::expected_ident, 1, 2},
    {"fals3", syntax::expected_ident, 1, 5},
    // Arrays.
    {"[", syntax::eof_list, 1, 2},
    {"[1", syntax::eof_list, 1, 3},
    {"[1 ", syntax::eof_list, 1, 4},
    {"[1,", syntax::eof_value, 1, 4},
    {"[1 2]", syntax::expected_list_comma_or_end, 1, 4},
    {"[1}", syntax::expected_list_comma_or_end, 1, 3},
    {"[1,]", syntax::trailing_comma, 1, 4},
    {"[1, ]", syntax::trailing_comma, 1, 5},
    // Objects.
    {"{", syntax::eof_object, 1, 2},
    {R"({"a")", syntax::eof_object, 1, 5},
    {R"({"a":)", syntax::eof_value, 1, 6},
    {R"({"a":1)", syntax::eof_object, 1, 7},
    {R"({"a":1,)", syntax::eof_object, 1, 8},
    {R"({"a" 1})", syntax::expected_colon, 1, 6},
    {R"({"a":1 "b":2})", syntax::expected_object_comma_or_end, 1, 8},
    {R"({"a":1])", syntax::expected_object_comma_or_end, 1, 7},
    {R"({"a":1,})", syntax::trailing_comma, 1, 8},
    {"{1:2}", syntax::key_must_be_a_string, 1, 2},
    {"{[", syntax::key_must_be_a_string, 1, 2},
    {"{true", syntax::key_must_be_a_string, 1, 2},
    {R"({"a":1,-1:2})", syntax::key_must_be_a_string, 1, 8},
    {"{a:1}", syntax::expected_double_quote, 1, 2},
    {"{'a':1}", syntax::expected_double_quote, 1, 2},
    {"{,}", syntax::expected_double_quote, 1, 2},
    // Numbers.
    {"01", syntax::invalid_number, 1, 2},
    {"-01", syntax::invalid_number, 1, 3},
    {"-", syntax::eof_value, 1, 2},
    {"-a", syntax::invalid_number, 1, 2},
    {"[-]", syntax::invalid_number, 1, 3},
    {"1.", syntax::eof_value, 1, 3},
    {"1.e5", syntax::invalid_number, 1, 3},
    {"1e", syntax::eof_value, 1, 3},
    {"1e+", syntax::eof_value, 1, 4},
    {"1ex", syntax::invalid_number, 1, 3},
    {"[1E-]", syntax::invalid_number, 1, 5},
    {"1e400", syntax::number_out_of_range, 1, 1},
    {"[0, -1.8e308]", syntax::number_out_of_range, 1, 5},
    {huge_integer, syntax::number_out_of_range, 1, 1},
    // Strings.
    {R"("abc)", syntax::eof_string, 1, 5},
    {"\"a\x01\"", syntax::control_character, 1, 3},
    {"\"a\nb\"", syntax::control_character, 1, 3},
    {R"("\x")", syntax::invalid_escape, 1, 3},
    {R"("\U0041")", syntax::invalid_escape, 1, 3},
    {R"("\)", syntax::eof_string, 1, 3},
    {R"("\u12")", syntax::unexpected_end_of_hex_escape, 1, 6},
    {R"("\u12)", syntax::eof_string, 1, 6},
    {R"("\uD800")", syntax::lone_leading_surrogate, 1, 8},
    {R"("\uD800x")", syntax::lone_leading_surrogate, 1, 8},
    {R"("\uD800\n")", syntax::lone_leading_surrogate, 1, 8},
    {R"("\uD800\u0041")", syntax::lone_leading_surrogate, 1, 8},
    {R"("\uD800\uD800")", syntax::lone_leading_surrogate, 1, 8},
    {R"("\uD800\u00")", syntax::unexpected_end_of_hex_escape, 1, 12},
    {R"("\uD800)", syntax::eof_string, 1, 8},
    {R"("\uD800\)", syntax::eof_string, 1, 9},
    {R"("\uDC00")", syntax::invalid_unicode_code_point, 1, 2},
    {R"("x\uDFFF\uD800")", syntax::invalid_unicode_code_point, 1, 3},
    // Malformed UTF-8: a stray continuation byte, overlong forms, a surrogate, beyond U+10FFFF, a
    // sequence cut short by the closing quote; cut short by the end of the text it is an open string.
    {"\"\x80\"", syntax::invalid_unicode_code_point, 1, 2},
    {"\"\xC0\x80\"", syntax::invalid_unicode_code_point, 1, 2},
    {"\"\xE0\x9F\xBF\"", syntax::invalid_unicode_code_point, 1, 2},
    {"\"\xED\xA0\x80\"", syntax::invalid_unicode_code_point, 1, 2},
    {"\"\xF4\x90\x80\x80\"", syntax::invalid_unicode_code_point, 1, 2},
    {"\"\xF5\x80\x80\x80\"", syntax::invalid_unicode_code_point, 1, 2},
    {"\"ok \xE2\x82\"", syntax::invalid_unicode_code_point, 1, 5},
    {"\"\xE2\x82", syntax::eof_string, 1, 4},
    {"{\"k\xFF\":1}", syntax::invalid_unicode_code_point, 1, 4},
    // Trailing characters.
    {"1 2", syntax::trailing_characters, 1, 3},
    {"[] x", syntax::trailing_characters, 1, 4},
    {"truex", syntax::trailing_characters, 1, 5},
    {"[][]", syntax::trailing_characters, 1, 3},
    // Lines count line feeds only; columns count bytes.
    {"[\n1,\n]", syntax::trailing_comma, 3, 1},
    {"{\r\n  \"a\" 1}", syntax::expected_colon, 2, 7},
    {"\"\xC3\xA9\" x", syntax::trailing_characters, 1, 6},
};

// The place depends on the error. A number out of range is named at its first byte: in [0,
// -1.8e308] that is column 5. A leading surrogate without its partner is named after its six-byte
// escape, at column 8 for a string that starts with it, while a lone trailing surrogate is named
// at its backslash, column 2.
TEST(JsonParse, SyntaxErrorsNameTheirPlace) {
  for (const auto& c : syntax_errors) {
    const auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << "text: " << c.text;
    EXPECT_EQ(v.error().text, c.error) << "text: " << c.text;
    EXPECT_EQ(v.error().position, (Position{c.line, c.column})) << "text: " << c.text;
  }
}

TEST(JsonReader, SkipValueChecksWhatReadValueChecks) {
  for (const auto& c : syntax_errors) {
    Reader reader(c.text);
    auto skipped = reader.skip_value();
    // skip_value stops after one value, so text such as "1 2" passes it and fails in finish. If
    // the skip has already failed, its own error is the one to compare.
    if (skipped) skipped = reader.finish();
    ASSERT_FALSE(skipped.has_value()) << "text: " << c.text;
    EXPECT_EQ(skipped.error().text, c.error) << "text: " << c.text;
    EXPECT_EQ(skipped.error().position, (Position{c.line, c.column})) << "text: " << c.text;
  }
  // A skipped value may be followed by anything: the reader is left behind the closing brace, and
  // peek passes the blank to show the comma.
  Reader reader(R"( {"a":[1,"\u00e9",{"b":null}],"c":-0.5} , 3)");
  ASSERT_TRUE(reader.skip_value().has_value());
  EXPECT_EQ(reader.peek(), ',');
}

// Builds a value nested to the given depth, arrays and objects taking turns from the outside in;
// three levels give [{"k":[0]}]. The second loop walks the indexes backwards so that the closers
// match, testing before it decrements because the index is unsigned and cannot go below zero.
std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += "0";
  for (std::size_t i = levels; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
  return text;
}

TEST(JsonReader, NestingLimit) {
  EXPECT_TRUE(parse(nested(max_nesting)).has_value());
  // One level more than the limit of 127. The refused bracket is at column 64 + 63 * 5 + 1 = 380,
  // since the opener of an object takes five bytes.
  const auto too_deep = parse(nested(max_nesting + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text, syntax::recursion_limit);
  // The 128th opening bracket: 64 "[" and 63 "{\"k\":" come before it.
  EXPECT_EQ(too_deep.error().position, (Position{1, 64 + 63 * 5 + 1}));

  // Containers entered one at a time count together with those inside read_value; skip_value passes
  // over a value whatever its depth.
  for (bool skip : {false, true}) {
    for (std::size_t outer : {1, 100}) {
      // The depth already entered is taken off, so outer and inner levels add up to exactly the
      // limit. With 100 outer arrays, an inner value of 27 levels passes and one of 28 is refused.
      const std::string inner_ok = nested(max_nesting - outer);
      const std::string inner_deep = nested(max_nesting - outer + 1);
      // Looping over pointers lets the check below tell which of the two texts is in use by its
      // address.
      for (const std::string* inner : {&inner_ok, &inner_deep}) {
        const std::string text = std::string(outer, '[') + *inner + std::string(outer, ']');
        Reader reader(text);
        // next_element has to follow begin_array before the value is read: it reports whether an
        // element is there. Comparing its result with true also fails on an error.
        for (std::size_t i = 0; i < outer; ++i) {
          ASSERT_TRUE(reader.begin_array().has_value());
          ASSERT_EQ(reader.next_element(), true);
        }
        const bool ok = skip ? reader.skip_value().has_value() : reader.read_value().has_value();
        // Skipping succeeds at both depths, while reading succeeds just for the text that stays
        // within the limit.
        EXPECT_EQ(ok, skip || inner == &inner_ok) << "outer " << outer << " skip " << skip;
      }
    }
  }

  // begin_array itself refuses the 128th level, and leaving a level frees it again.
  const std::string text = std::string(max_nesting + 1, '[') + "[]]";
  Reader reader(text);
  // Enters 127 arrays without reading elements in between, using up the whole limit so that the
  // next call must be refused.
  for (std::size_t i = 0; i < max_nesting; ++i) ASSERT_TRUE(reader.begin_array().has_value());
  const auto refused = reader.begin_array();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, syntax::recursion_limit);
  EXPECT_EQ(refused.error().position, (Position{1, max_nesting + 1}));
}

TEST(JsonReader, WalksContainersOneEntryAtATime) {
  // The object repeats cmd, because the reader hands out keys in document order and leaves repeats
  // to its caller. The blanks around the tokens must not disturb any step.
  Reader reader(R"( [ {"cmd" : "Print", "text":"hi", "cmd":1} , [] , 7 ] )");
  ASSERT_TRUE(reader.begin_array().has_value());
  ASSERT_EQ(reader.next_element(), true);
  ASSERT_EQ(reader.peek(), '{');
  ASSERT_TRUE(reader.begin_object().has_value());
  EXPECT_EQ(next_key(reader), std::optional<std::string>("cmd"));
  EXPECT_EQ(reader.read_value(), Value("Print"));
  EXPECT_EQ(next_key(reader), std::optional<std::string>("text"));
  // The value of a key has to be consumed, by reading or by skipping, before the next key can be
  // asked for.
  ASSERT_TRUE(reader.skip_value().has_value());
  EXPECT_EQ(next_key(reader), std::optional<std::string>("cmd"));
  EXPECT_EQ(reader.read_value(), Value::from_unsigned(1));
  // An empty optional, not an error, marks the end of the object; by then the closing brace has
  // been consumed.
  EXPECT_EQ(next_key(reader), std::optional<std::string>());
  // A record reader's error raised here names the place after the closing brace.
  EXPECT_EQ(reader.error("missing field `x`").message(), "missing field `x` at line 1 column 43");

  // Leaving the object completes it as an element, so the outer array carries on with its next
  // one.
  ASSERT_EQ(reader.next_element(), true);
  ASSERT_TRUE(reader.begin_array().has_value());
  // An empty array reports its end on the first call, and this consumes its closing bracket.
  EXPECT_EQ(reader.next_element(), false);
  ASSERT_EQ(reader.next_element(), true);
  EXPECT_EQ(reader.read_value(), Value::from_unsigned(7));
  EXPECT_EQ(reader.next_element(), false);
  EXPECT_TRUE(reader.finish().has_value());
  // At the end of the text peek gives nullopt, which is not an error.
  EXPECT_EQ(reader.peek(), std::nullopt);
}

TEST(JsonReader, StepErrors) {
  // Errors raised by next_element / next_key, after the reader consumed the first entry whole.
  const struct {
    std::string_view text;
    // Chooses which pair of calls is tested: begin_object with next_key, or begin_array with
    // next_element.
    bool object;
    std::string_view error;
    std::size_t column;
  } cases[] = {
      {"[1", false, syntax::eof_list, 3},
      {"[1,", false, syntax::eof_value, 4},
      {"[1,]", false, syntax::trailing_comma, 4},
      {"[1;", false, syntax::expected_list_comma_or_end, 3},
      {R"({"a":1)", true, syntax::eof_object, 7},
      {R"({"a":1,})", true, syntax::trailing_comma, 8},
      {R"({"a":1;)", true, syntax::expected_object_comma_or_end, 7},
      {R"({"a":1,2:3})", true, syntax::key_must_be_a_string, 8},
      {R"({"a":1,b)", true, syntax::expected_double_quote, 8},
      {R"({"a":1,"b")", true, syntax::eof_object, 11},
      {R"({"a":1,"b"=)", true, syntax::expected_colon, 11},
      {R"({"a":1,"b\q")", true, syntax::invalid_escape, 11},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    // Stays empty if the second step succeeds against expectation, which the ASSERT after the
    // branches then reports.
    std::optional<Error> step;
    if (c.object) {
      ASSERT_TRUE(reader.begin_object().has_value());
      ASSERT_EQ(next_key(reader), std::optional<std::string>("a"));
      ASSERT_TRUE(reader.read_value().has_value());
      // next_key reads the key and its colon together, so a broken escape in the key and a missing
      // colon both surface here, before any value is asked for.
      if (auto key = reader.next_key(); !key) step = key.error();
    } else {
      ASSERT_TRUE(reader.begin_array().has_value());
      ASSERT_EQ(reader.next_element(), true);
      ASSERT_TRUE(reader.read_value().has_value());
      if (auto element = reader.next_element(); !element) step = element.error();
    }
    ASSERT_TRUE(step.has_value()) << c.text;
    EXPECT_EQ(step->text, c.error) << c.text;
    EXPECT_EQ(step->position, (Position{1, c.column})) << c.text;
    // The reader stands at the failure, so a later error() names the same place.
    EXPECT_EQ(reader.position(), (Position{1, c.column})) << c.text;
  }

  Reader reader("  7");
  // Asking for an array where a number stands is refused at the number itself: the two blanks are
  // passed first, so the column is 3.
  const auto not_an_array = reader.begin_array();
  ASSERT_FALSE(not_an_array.has_value());
  EXPECT_EQ(not_an_array.error().message(), "expected value at line 1 column 3");
}

TEST(JsonReader, PositionsAndMessages) {
  const Reader reader("ab\ncd\n\nef");
  EXPECT_EQ(reader.position_at(0), (Position{1, 1}));
  EXPECT_EQ(reader.position_at(2), (Position{1, 3}));
  EXPECT_EQ(reader.position_at(3), (Position{2, 1}));
  EXPECT_EQ(reader.position_at(7), (Position{4, 1}));
  EXPECT_EQ(reader.position_at(9), (Position{4, 3}));

  EXPECT_EQ(parse("[1,]").error().message(), "trailing comma at line 1 column 4");
  // An error without a position prints its text alone, with no "at line" ending.
  EXPECT_EQ((Error{"invalid length 0", std::nullopt}).message(), "invalid length 0");
}

TEST(JsonFoundText, NamesEachKindOfValue) {
  // The wording keeps the kinds apart: a whole double still shows a fraction or an exponent,
  // strings are quoted and escaped again, and containers are named without their contents. The
  // same phrases stand in the type errors that the game data tests expect.
  const struct {
    Value value;
    std::string_view text;
  } cases[] = {
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value::from_unsigned(18446744073709551615U), "integer `18446744073709551615`"},
      {Value::from_signed(-5), "integer `-5`"},
      {Value(1.0), "floating point `1.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1e20), "floating point `1e+20`"},
      {Value("a\"b\\c\n"), R"(string "a\"b\\c\n")"},
      {Value(), "null"},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(found_text(c.value), c.text);
  EXPECT_EQ(found_text(parsed("-0")), "floating point `-0.0`");
}

}  // namespace
}  // namespace archipelago::json
