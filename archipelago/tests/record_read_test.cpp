/*
 * Checks the generic record reader against small local records, both from an already parsed
 * json::Value and directly from text. `error_of` runs the two routes on the same input and
 * requires the same outcome, so the error tables cover both at once. Text reads additionally carry
 * a position, which has its own test. Integers have a fast route in the text reader, and
 * `read_through_values` serves as the slow reference it is compared with. The last test covers the
 * parsing of numbers held in strings, which map keys also rely on.
 */
#include "archipelago/record/read.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace archipelago::record_test {

// Nested inside Mixed and inside containers, to show that a record keeps its own rules at depth.
// The defaulted comparison lets tests check it as a whole.
struct Inner {
  std::uint8_t a = 0;
  std::string b;
  friend bool operator==(const Inner&, const Inner&) = default;
};
ARCHIPELAGO_RECORD(Inner, (a, b))

struct Single {
  // With one field, this exercises the singular wording "1 element" in length errors. Its string
  // also serves the test that values are moved and not copied.
  std::string text;
};
ARCHIPELAGO_RECORD(Single, (text))

struct Mixed {
  std::uint32_t id = 0;
  std::optional<std::string> note;
  // The initializer is deliberately not empty: a missing `list` must leave 9 in place, which an
  // empty default could not tell apart from an ordinary empty list.
  std::vector<std::int64_t> list{9};
  Inner inner;
  // Read from the JSON key "class", a C++ keyword that cannot be a member name, hence the trailing
  // underscore.
  std::string class_;
};
ARCHIPELAGO_RECORD(Mixed, (id, note, list, inner, class_))

}  // namespace archipelago::record_test

// The test namespace is closed around this because a specialization has to be declared in a
// namespace that encloses its primary template. It must also come before the first read of Mixed,
// which would otherwise use the primary template for `list`.
template <>
inline constexpr archipelago::record::Presence
    archipelago::record::presence<&archipelago::record_test::Mixed::list> =
        archipelago::record::Presence::Defaulted;

namespace archipelago::record_test {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Reads `text` both from a buffered value and straight from the text; both must agree on the error
// text (only the text form has a position). Returns the error text, or "" on success.
template <class T>
std::string error_of(std::string_view text) {
  // `parsed` runs first, so `text` has to be valid JSON here. Syntax errors are covered by the
  // position test instead.
  auto from_value = record::read<T>(parsed(text));
  auto from_text = record::read_text<T>(text);
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << text;
  // If just one route failed, the check above has already recorded it. Leaving here avoids calling
  // error() on a result that holds a value, which is undefined.
  if (from_value.has_value() || from_text.has_value()) return "";
  EXPECT_FALSE(from_value.error().position.has_value()) << text;
  EXPECT_TRUE(from_text.error().position.has_value()) << text;
  EXPECT_EQ(from_value.error().text, from_text.error().text) << text;
  return from_value.error().text;
}

using Reader = std::string (*)(std::string_view);

TEST(RecordRead, ValueTypesAndTheirTexts) {
  const struct {
    Reader read;
    std::string_view json;
    std::string_view error;  // "" when it reads
  } cases[] = {
      {error_of<bool>, "true", ""},
      {error_of<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      {error_of<std::uint8_t>, "255", ""},
      {error_of<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
      {error_of<std::uint8_t>, "1.0", "invalid type: floating point `1.0`, expected u8"},
      {error_of<std::uint8_t>, "\"1\"", "invalid type: string \"1\", expected u8"},
      {error_of<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
      {error_of<std::uint32_t>, "-1", "invalid value: integer `-1`, expected u32"},
      {error_of<std::uint32_t>, "4294967295", ""},
      {error_of<std::uint64_t>, "18446744073709551615", ""},
      {error_of<std::uint64_t>, "null", "invalid type: null, expected u64"},
      {error_of<Usize>, "-1", "invalid value: integer `-1`, expected usize"},
      {error_of<Usize>, "2.0", "invalid type: floating point `2.0`, expected usize"},
      {error_of<std::int64_t>, "-9223372036854775808", ""},
      {error_of<std::int64_t>, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {error_of<std::int64_t>, "5.0", "invalid type: floating point `5.0`, expected i64"},
      {error_of<double>, "-3", ""},
      {error_of<double>, "\"1\"", "invalid type: string \"1\", expected f64"},
      {error_of<std::string>, "7", "invalid type: integer `7`, expected a string"},
      {error_of<Name>, "[]", "invalid type: sequence, expected a name"},
      {error_of<std::vector<std::uint8_t>>, "{}", "invalid type: map, expected a sequence"},
      {error_of<std::vector<std::uint8_t>>, "[1, 300]", "invalid value: integer `300`, expected u8"},
      {error_of<std::set<Name>>, "\"a\"", "invalid type: string \"a\", expected a sequence"},
      {error_of<std::unordered_map<Name, std::int64_t>>, "[]", "invalid type: sequence, expected a map"},
      {error_of<std::map<std::uint32_t, bool>>, "{\"x\": true}", "invalid digit found in string"},
      {error_of<std::optional<std::uint8_t>>, "null", ""},
      {error_of<std::optional<std::uint8_t>>, "false", "invalid type: boolean `false`, expected u8"},
      {error_of<json::Value>, "null", ""},
      {error_of<Inner>, "5", "invalid type: integer `5`, expected struct Inner"},
      {error_of<Inner>, "null", "invalid type: null, expected struct Inner"},
      // Records inside containers and optionals keep their own rules.
      {error_of<std::vector<Inner>>, R"([[1, "a"], {"b": "x", "a": 2}])", ""},
      {error_of<std::vector<Inner>>, R"([[1, "a"], {"a": 2}])", "missing field `b`"},
      {error_of<std::map<std::string, Inner>>, R"({"k": [1, "a"], "l": 5})",
       "invalid type: integer `5`, expected struct Inner"},
      {error_of<std::optional<Inner>>, R"({"a": 1, "b": "x"})", ""},
      {error_of<std::optional<Inner>>, R"([1])", "invalid length 1, expected struct Inner with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.error) << c.json;
}

TEST(RecordRead, ContainersKeepTheirRules) {
  auto set = record::read_text<std::unordered_set<Name>>(R"(["a", "b", "a"])");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::unordered_set<Name>{Name("a"), Name("b")}));

  auto list = record::read_text<std::vector<std::string>>(R"(["a", "b", "a"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b", "a"}));

  // A repeated key keeps its later value; numeric keys written differently are the same key.
  for (auto* read :
       {+[](std::string_view t) { return record::read_text<std::map<std::uint32_t, int64_t>>(t); },
        +[](std::string_view t) { return record::read<std::map<std::uint32_t, int64_t>>(parsed(t)); }}) {
    // "7", "+7" and "007" all parse to 7, so the third value, 3, is the one that remains. Both
    // lambdas are turned into plain function pointers by the unary plus, which gives them one
    // common type to loop over.
    auto map = read(R"({"7": 1, "+7": 2, "007": 3, "8": 4})");
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::map<std::uint32_t, std::int64_t>{{7, 3}, {8, 4}}));
  }

  // Reading into a json::Value applies no map rules, so both "b" members survive, unlike the
  // repeated keys above.
  auto any = record::read_text<json::Value>(R"({"b": [1, {"a": null}], "b": 2})");
  ASSERT_TRUE(any);
  ASSERT_EQ(any->as_object().size(), 2u);  // kept as it stands, repeated key included
}

TEST(RecordRead, ObjectAndArrayForms) {
  const Mixed expected_full{7, "n", {1, -2}, {3, "x"}, "c"};
  // The second text shuffles the keys and adds an unknown member with nested content, which must
  // be skipped as a whole for the following keys to be found. The third gives the same values by
  // position.
  for (std::string_view text : {
           R"({"id": 7, "note": "n", "list": [1, -2], "inner": {"a": 3, "b": "x"}, "class": "c"})",
           R"({"class": "c", "unknown": {"deep": [1, 2, {"x": null}]}, "inner": [3, "x"], "list": [1, -2],
               "note": "n", "id": 7})",
           R"([7, "n", [1, -2], [3, "x"], "c"])",
       }) {
    for (bool from_text : {false, true}) {
      auto m = from_text ? record::read_text<Mixed>(text) : record::read<Mixed>(parsed(text));
      ASSERT_TRUE(m) << text << ": " << m.error().message();
      // Fields are compared one at a time because Mixed declares no equality operator.
      EXPECT_EQ(m->id, expected_full.id);
      EXPECT_EQ(m->note, expected_full.note);
      EXPECT_EQ(m->list, expected_full.list);
      EXPECT_EQ(m->inner, expected_full.inner);
      EXPECT_EQ(m->class_, expected_full.class_);
    }
  }

  // Optional: null or missing is absent. Defaulted: a missing key keeps the initializer's value.
  auto sparse = record::read_text<Mixed>(R"({"id": 1, "note": null, "inner": [0, ""], "class": ""})");
  ASSERT_TRUE(sparse) << sparse.error().message();
  EXPECT_EQ(sparse->note, std::nullopt);
  EXPECT_EQ(sparse->list, std::vector<std::int64_t>{9});
}

TEST(RecordRead, RecordErrors) {
  // Rows fix the order in which problems are noticed. A repeated key is refused before its second
  // value is converted, so the string in the second `id` causes no type error, and a null `note`
  // counts as already given. A value that fails to convert ends the read before missing fields are
  // looked for: the 1.5 is reported although `class` is absent. With `id` and `class` given,
  // `inner` is named as missing because `note` is optional and `list` has a default.
  const struct {
    Reader read;
    std::string_view json;
    std::string_view error;
  } cases[] = {
      {error_of<Mixed>, R"({"inner": [0, ""], "class": ""})", "missing field `id`"},
      // Missing fields are settled in declaration order, after every member was taken.
      {error_of<Mixed>, R"({"list": []})", "missing field `id`"},
      {error_of<Mixed>, R"({"id": 1, "class": ""})", "missing field `inner`"},
      {error_of<Mixed>, R"({"id": 1, "id": "not looked at"})", "duplicate field `id`"},
      {error_of<Mixed>, R"({"id": 1, "note": null, "note": "x"})", "duplicate field `note`"},
      // The first value that does not convert fails the record, before later duplicates.
      {error_of<Mixed>, R"({"id": -1, "id": 2})", "invalid value: integer `-1`, expected u32"},
      {error_of<Mixed>, R"({"id": 1, "inner": {"a": 1}, "class": ""})", "missing field `b`"},
      {error_of<Mixed>, R"({"id": 1, "inner": {"a": 1.5, "b": ""}})",
       "invalid type: floating point `1.5`, expected u8"},
      {error_of<Mixed>, R"([1])", "invalid length 1, expected struct Mixed with 5 elements"},
      // An optional field still takes its place in the array form.
      {error_of<Mixed>, R"([])", "invalid length 0, expected struct Mixed with 5 elements"},
      {error_of<Mixed>, R"([1, null, [], [0, ""], "", 0])",
       "invalid length 6, expected 5 elements in sequence"},
      {error_of<Mixed>, R"([1, null, [], [0], ""])",
       "invalid length 1, expected struct Inner with 2 elements"},
      {error_of<Mixed>, R"("x")", "invalid type: string \"x\", expected struct Mixed"},
      {error_of<Single>, R"([])", "invalid length 0, expected struct Single with 1 element"},
      {error_of<Single>, R"(["a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {error_of<Single>, R"({"text": null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.error) << c.json;
}

TEST(RecordRead, ValuesAreMovedOutOfTheBuffer) {
  // The text must be too long for the string's inline storage. A short string would be copied even
  // by a move, and its address would change.
  json::Value v = parsed(R"({"text": "a long enough text to live on the heap, not inline"})");
  // Taken before the read, while `v` still owns the text. If the record ends up with the same
  // address, the heap buffer was handed over and not copied.
  const char* buffer = v.as_object().front().value.as_string().data();
  auto s = record::read<Single>(std::move(v));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text.data(), buffer);
}

TEST(RecordRead, TextPositions) {
  // Lines and columns count from 1. In the second row `true` fills columns 8 to 11, so the error
  // is at 12. The duplicate in the first row is reported at column 7, just past the colon, as its
  // value is not read. The array with seven elements is counted to its end before it is refused,
  // so the position lies after the closing bracket, at column 33, and not at the sixth element.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      // Right after the offending value.
      {"{\"id\": 1,\n \"id\": 2}", "duplicate field `id` at line 2 column 7"},
      {R"({"id": true, "x": 1})", "invalid type: boolean `true`, expected u32 at line 1 column 12"},
      {R"({"inner": {"a": 300, "b": ""}})", "invalid value: integer `300`, expected u8 at line 1 column 20"},
      // After the closing bracket.
      {R"({"inner": [0, ""]} )", "missing field `id` at line 1 column 19"},
      {R"([1, null, [], [0, ""]])",
       "invalid length 4, expected struct Mixed with 5 elements at line 1 column 23"},
      {R"([1, null, [], [0, ""], "", 1, 2])",
       "invalid length 7, expected 5 elements in sequence at line 1 column 33"},
      // Syntax errors at the offending character, also inside skipped members.
      {R"({"skipped": [1 2], "id": 1})", "expected `,` or `]` at line 1 column 16"},
      {R"([1, null, [], [0, ""], ""] x)", "trailing characters at line 1 column 28"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto m = record::read_text<Mixed>(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().message(), c.message) << c.json;
  }
}

// Integers read from text go through Reader::read_integer when it takes them; whatever it leaves goes
// through read_value and the value's conversion. Both must give the same values, errors and places.
template <class T>
std::expected<std::vector<T>, std::string> read_through_values(std::string_view text) {
  // Walks the array by hand so that the integer fast route is never used: each element becomes a
  // json::Value first and is converted afterwards.
  json::Reader r(text);
  const auto fail = [](const json::Error& e) { return std::unexpected(e.message()); };
  if (auto b = r.begin_array(); !b) return fail(b.error());
  std::vector<T> out;
  while (true) {
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto v = r.read_value();
    if (!v) return fail(v.error());
    auto t = record::read<T>(std::move(*v));
    // Conversion from a value knows no position. The reader stands right after the element at this
    // point, so its place is attached now, before another element is read, and the message can
    // match the one from read_text.
    if (!t) return fail(record::with_position(std::move(t.error()), r));
    out.push_back(*t);
  }
  // Refuses text after the closing bracket, as read_text does. Without this the reference would
  // accept input that the other side rejects.
  if (auto f = r.finish(); !f) return fail(f.error());
  return out;
}

// The messages include line and column, so equal errors also mean equal places. The type name is
// printed because the same text runs through several integer types.
template <class T>
void expect_same_as_through_values(std::string_view text) {
  auto fast = record::read_text<std::vector<T>>(text);
  auto general = read_through_values<T>(text);
  ASSERT_EQ(fast.has_value(), general.has_value()) << text << ": " << typeid(T).name();
  if (fast) {
    EXPECT_EQ(*fast, *general) << text;
  } else {
    EXPECT_EQ(fast.error().message(), general.error()) << text << ": " << typeid(T).name();
  }
}

TEST(RecordRead, IntegersFromTextReadAsTheirValuesWould) {
  const struct {
    std::string_view text;
    // Being taken says nothing about the text being valid as a whole: for "1x" the reader takes 1
    // and stops, leaving the x to its caller. Up to 19 digits always fit in 64 unsigned bits, so
    // 9999999999999999999 is taken, while the 20 digits of 18446744073709551615 are left although
    // the value would fit. Negative numbers are taken down to the i64 minimum. A minus zero,
    // leading zeros, fractions and exponents are left too. The characters `/` and `:` sit directly
    // beside the digits in ASCII, so they catch a digit test that is off by one.
    bool fast;  // whether read_integer takes it
  } cases[] = {
      {"0", true},
      {"7", true},
      {" \n\t7 ", true},
      {"-1", true},
      {"-0", false},
      {"00", false},
      {"01", false},
      {"-01", false},
      {"0.0", false},
      {"1.0", false},
      {"1.", false},
      {"1.5", false},
      {"1e2", false},
      {"1E2", false},
      {"1e", false},
      {"-1.5e-3", false},
      {"-", false},
      {"-x", false},
      {"--1", false},
      {"+1", false},
      {"x", false},
      {"", false},
      {"true", false},
      {"\"7\"", false},
      {"1x", true},
      {"1-", true},
      {"255", true},
      {"256", true},
      {"65535", true},
      {"65536", true},
      {"4294967295", true},
      {"4294967296", true},
      {"1234567", true},
      {"12345678", true},
      {"123456789012345", true},
      {"1234/", true},
      {"1234:", true},
      {"12345678901234567/", true},
      {"1\xff", true},
      {"123456789", true},
      {"1234567890123456", true},
      {"12345678901234567", true},
      {"1234567890123456789", true},
      {"9999999999999999999", true},
      {"9223372036854775807", true},
      {"9223372036854775808", true},
      {"-9223372036854775807", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", false},
      {"-9999999999999999999", false},
      {"18446744073709551615", false},
      {"18446744073709551616", false},
      {"12345678901234567890", false},
      {"-12345678901234567890", false},
      {"00000000000000000001", false},
      {"123456789012345678901234567890", false},
      {"1234567890123456789.5", false},
      {"12345678e1", false},
  };
  for (const auto& c : cases) {
    // The reader alone: a value it takes is the one read_value reads, and it stops where that does.
    json::Reader fast(c.text), general(c.text);
    const std::optional<json::Value> taken = fast.read_integer();
    auto read = general.read_value();
    EXPECT_EQ(taken.has_value(), c.fast) << c.text;
    if (taken) {
      ASSERT_TRUE(read) << c.text;
      // Kind is checked as well as value, since later conversions depend on how the number is
      // held.
      EXPECT_EQ(taken->kind(), read->kind()) << c.text;
      EXPECT_EQ(*taken, *read) << c.text;
      EXPECT_EQ(fast.offset(), general.offset()) << c.text;
    } else {
      // A refused number must leave the reader at its first character, with no digit or sign
      // consumed, because read_value starts again from there. For "1.5" that is offset 0. Empty
      // text has no such character, and the expected place is then its end.
      EXPECT_EQ(fast.offset(), c.text.find_first_not_of(" \n\t") == std::string_view::npos
                                   ? c.text.size()
                                   : c.text.find_first_not_of(" \n\t"))
          << c.text;
    }
    // Every integer type, in an array of one and among others, at the end of the text and not.
    for (const std::string& text : {"[" + std::string(c.text) + "]", "[1, " + std::string(c.text) + ", 2]",
                                    "[" + std::string(c.text)}) {
      // A number can be taken and still not fit the target: 256 passes read_integer but must fail
      // for u8 with the text and position that the slow route gives.
      expect_same_as_through_values<std::uint8_t>(text);
      expect_same_as_through_values<std::uint16_t>(text);
      expect_same_as_through_values<std::uint32_t>(text);
      expect_same_as_through_values<std::uint64_t>(text);
      expect_same_as_through_values<Usize>(text);
      expect_same_as_through_values<std::int64_t>(text);
    }
  }
}

TEST(NumberText, DigitsSignsAndRange) {
  // Here the digits come without JSON around them. A sign alone is an invalid digit, not empty
  // text. A minus sign is an invalid digit for u32 whatever follows, so "too small" appears just
  // for i64, at one below its minimum. The pair 4294967295 and 4294967296 marks the upper edge of
  // u32, and both remain ordinary values for i64.
  const struct {
    std::string_view text;
    std::expected<std::uint32_t, std::string_view> u32;
    std::expected<std::int64_t, std::string_view> i64;
  } cases[] = {
      {"7", 7u, 7},
      {"+7", 7u, 7},
      {"007", 7u, 7},
      {"-7", std::unexpected(record::number_text::invalid_digit), -7},
      {" 7", std::unexpected(record::number_text::invalid_digit),
       std::unexpected(record::number_text::invalid_digit)},
      {"7.0", std::unexpected(record::number_text::invalid_digit),
       std::unexpected(record::number_text::invalid_digit)},
      {"+", std::unexpected(record::number_text::invalid_digit),
       std::unexpected(record::number_text::invalid_digit)},
      {"-", std::unexpected(record::number_text::invalid_digit),
       std::unexpected(record::number_text::invalid_digit)},
      {"", std::unexpected(record::number_text::empty), std::unexpected(record::number_text::empty)},
      {"4294967295", 4294967295u, 4294967295},
      {"4294967296", std::unexpected(record::number_text::too_large), 4294967296},
      {"9223372036854775807", std::unexpected(record::number_text::too_large), 9223372036854775807},
      {"9223372036854775808", std::unexpected(record::number_text::too_large),
       std::unexpected(record::number_text::too_large)},
      {"-9223372036854775808", std::unexpected(record::number_text::invalid_digit),
       std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::unexpected(record::number_text::invalid_digit),
       std::unexpected(record::number_text::too_small)},
  };
  for (const auto& c : cases) {
    // The expected errors are the reader's own named constants and are compared by content, so
    // rewording a message there does not break this table, unlike the tables above that spell the
    // texts out.
    EXPECT_EQ(record::parse_u32_text(c.text), c.u32) << c.text;
    EXPECT_EQ(record::parse_i64_text(c.text), c.i64) << c.text;
  }
}

}  // namespace
}  // namespace archipelago::record_test
