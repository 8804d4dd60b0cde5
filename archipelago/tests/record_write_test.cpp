/*
 * Compares the JSON text of records with exact strings, so member order, spacing and number form
 * are all fixed. Structs are registered with ARCHIPELAGO_RECORD, filled and passed to
 * record::to_json; omission rules and custom codecs are template specializations that the writer
 * picks up by member or by type. They must be declared outside the test namespace and before the
 * first to_json call that uses them, so that namespace closes and reopens around them.
 */
#include "archipelago/record/write.hpp"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace archipelago::record_write_test {

enum class Mood : std::uint8_t { Calm, VeryAngry };
BOOST_DESCRIBE_ENUM(Mood, Calm, VeryAngry)

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
ARCHIPELAGO_RECORD(Point, (x, y))

struct Scalars {
  bool flag = false;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double real = 0;
  std::string text;
  std::string_view view;
  Name name;
  Mood mood = Mood::Calm;
};
ARCHIPELAGO_RECORD(Scalars, (flag, u8, u16, u32, u64, i8, i16, i32, i64, real, text, view, name, mood))

TEST(RecordWrite, ScalarsInDeclarationOrder) {
  // The integers sit at the ends of their ranges, so a detour through a narrower or wrongly signed
  // type would change the text. i32 is a subtraction because 2147483648 does not fit a 32-bit int
  // literal.
  Scalars s{.flag = true,
            .u8 = 255,
            .u16 = 65535,
            .u32 = 4294967295u,
            .u64 = std::numeric_limits<std::uint64_t>::max(),
            .i8 = -128,
            .i16 = -32768,
            .i32 = -2147483647 - 1,
            .i64 = std::numeric_limits<std::int64_t>::min(),
            .real = 2.0,
            .text = "a \"quoted\"\n",
            .view = "v",
            .name = Name("Mossling"),
            .mood = Mood::VeryAngry};
  // u8 and i8 come out as numbers, not characters, and the double 2.0 keeps its ".0".
  EXPECT_EQ(record::to_json(s),
            R"({"flag":true,"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i8":-128,)"
            R"("i16":-32768,"i32":-2147483648,"i64":-9223372036854775808,"real":2.0,)"
            R"("text":"a \"quoted\"\n","view":"v","name":"Mossling","mood":"VeryAngry"})");
  // Only a cast makes an enum value outside its declaration; it has no name to write.
  EXPECT_EQ(record::to_json(static_cast<Mood>(7)), "7");
}

struct Optionals {
  // kept and dropped share a type, as do shown and hidden; the second of each pair gets an
  // omission rule below, so any difference in output comes from the rule.
  std::optional<std::string> kept;
  std::optional<std::string> dropped;
  bool shown = false;
  bool hidden = false;
  std::optional<double> not_finite;
  std::optional<Point> nested;
};
ARCHIPELAGO_RECORD(Optionals, (kept, dropped, shown, hidden, not_finite, nested))

}  // namespace archipelago::record_write_test

// The rule is keyed by pointer to member and so touches this field alone: an empty dropped leaves
// no key, where an empty kept is written as null.
template <>
inline constexpr archipelago::record::Omit
    archipelago::record::omit<&archipelago::record_write_test::Optionals::dropped> =
        archipelago::record::Omit::WhenAbsent;
template <>
inline constexpr archipelago::record::Omit
    archipelago::record::omit<&archipelago::record_write_test::Optionals::hidden> =
        archipelago::record::Omit::WhenFalse;

namespace archipelago::record_write_test {

TEST(RecordWrite, AbsentAndFalseFieldsFollowTheirOmissionRule) {
  // In the first row four of the six members appear. In the second, kept holds an empty string,
  // which counts as present and is written as "".
  const struct {
    Optionals value;
    const char* json;
  } cases[] = {
      {{}, R"({"kept":null,"shown":false,"not_finite":null,"nested":null})"},
      {{.kept = "", .dropped = "d", .shown = true, .hidden = true, .not_finite = 0.5, .nested = Point{1, -2}},
       R"({"kept":"","dropped":"d","shown":true,"hidden":true,"not_finite":0.5,"nested":{"x":1,"y":-2}})"},
      // Only the two fields with a rule drop out; a NaN is written as null, not left out.
      {{.kept = "k",
        .dropped = std::nullopt,
        .shown = true,
        .hidden = false,
        .not_finite = std::numeric_limits<double>::quiet_NaN(),
        .nested = std::nullopt},
       R"({"kept":"k","shown":true,"not_finite":null,"nested":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(record::to_json(c.value), c.json);
}

struct Containers {
  std::vector<std::int64_t> list;
  std::deque<std::string> queue;
  std::set<Name> names;
  std::unordered_set<std::uint32_t> slots;
  std::map<Name, std::int64_t> by_name;
  std::map<std::string, json::Value> by_text;
  // JSON keys are strings, so integer keys are written in quotes: slot 12 becomes "12".
  std::unordered_map<std::uint32_t, Point> by_slot;
  std::map<std::int64_t, bool> by_signed;
  std::vector<std::optional<Mood>> moods;
  std::vector<std::vector<Point>> grid;
};
ARCHIPELAGO_RECORD(Containers, (list, queue, names, slots, by_name, by_text, by_slot, by_signed, moods, grid))

TEST(RecordWrite, ContainersAsArraysAndObjects) {
  Containers c;
  // Empty containers are still written, as [] or {}.
  EXPECT_EQ(record::to_json(c),
            R"({"list":[],"queue":[],"names":[],"slots":[],"by_name":{},"by_text":{},"by_slot":{},)"
            R"("by_signed":{},"moods":[],"grid":[]})");

  // Lists keep order and duplicates; one-element unordered containers keep the text fixed.
  c.list = {5, 5, -1};
  c.queue = {"b", "a"};
  // A std::set iterates in its own order, so Ann is written before Zed.
  c.names = {Name("Zed"), Name("Ann")};
  c.slots = {7};
  c.by_name = {{Name("Sword"), -3}};
  c.by_text = {{"k", json::Value(json::Object{{"z", json::Value(1.0)}, {"a", json::Value(nullptr)}})}};
  c.by_slot = {{12, Point{3, 4}}};
  c.by_signed = {{-9, true}, {10, false}};
  // An empty optional in a list becomes null instead of being skipped, so later elements keep
  // their index.
  c.moods = {Mood::Calm, std::nullopt};
  c.grid = {{Point{0, 1}}, {}};
  EXPECT_EQ(record::to_json(c),
            R"({"list":[5,5,-1],"queue":["b","a"],"names":["Ann","Zed"],"slots":[7],"by_name":{"Sword":-3},)"
            R"("by_text":{"k":{"a":null,"z":1.0}},"by_slot":{"12":{"x":3,"y":4}},)"
            R"("by_signed":{"-9":true,"10":false},"moods":["Calm",null],"grid":[[{"x":0,"y":1}],[]]})");
}

// A variant with a form of its own, in the shape of the status record's hint offer.
struct Available {};
struct Exhausted {
  std::string report_url;
};
ARCHIPELAGO_RECORD(Exhausted, (report_url))
using Offer = std::variant<Available, Exhausted>;

struct Tracker {
  std::vector<std::string> hints;
  std::optional<Offer> hint_offer;
};
ARCHIPELAGO_RECORD(Tracker, (hints, hint_offer))

// A record whose own form replaces the generic one.
struct Stamp {
  std::int64_t millis = 0;
};
ARCHIPELAGO_RECORD(Stamp, (millis))

struct Stamped {
  Stamp at;
  std::vector<Stamp> history;
};
ARCHIPELAGO_RECORD(Stamped, (at, history))

}  // namespace archipelago::record_write_test

// Offer is an alias, so this codec serves std::variant<Available, Exhausted> itself. Either path
// has to write exactly one value, because the key before it is already out.
template <>
struct archipelago::record::Codec<archipelago::record_write_test::Offer> {
  static void write(json::Writer& w, const archipelago::record_write_test::Offer& offer) {
    if (std::holds_alternative<archipelago::record_write_test::Available>(offer)) {
      w.string("Available");
      return;
    }
    w.begin_object();
    w.key("Exhausted");
    // The payload goes back through the generic writer, so the registration of Exhausted decides
    // its members.
    record::write(w, std::get<archipelago::record_write_test::Exhausted>(offer));
    w.end_object();
  }
};

// Stamp is also a registered record; the specialization takes precedence, and a bare number
// replaces the object with millis.
template <>
struct archipelago::record::Codec<archipelago::record_write_test::Stamp> {
  static void write(json::Writer& w, const archipelago::record_write_test::Stamp& s) {
    // Dividing as double keeps the fraction: 1500 gives 1.5 and -250 gives -0.25, where integer
    // division would give 1 and 0.
    w.float_number(static_cast<double>(s.millis) / 1000.0);
  }
};

namespace archipelago::record_write_test {

TEST(RecordWrite, CustomWriterWinsWhereverTheTypeAppears) {
  EXPECT_EQ(record::to_json(Tracker{}), R"({"hints":[],"hint_offer":null})");
  EXPECT_EQ(record::to_json(Tracker{{"h"}, Offer{Available{}}}),
            R"({"hints":["h"],"hint_offer":"Available"})");
  EXPECT_EQ(record::to_json(Tracker{{}, Offer{Exhausted{"https://x/"}}}),
            R"({"hints":[],"hint_offer":{"Exhausted":{"report_url":"https://x/"}}})");
  EXPECT_EQ(record::to_json(Stamped{{1500}, {{0}, {-250}}}), R"({"at":1.5,"history":[0.0,-0.25]})");
}

TEST(RecordWrite, PrettyLayoutThroughTheSameMechanism) {
  Tracker t{{"one", "two"}, Offer{Exhausted{"u"}}};
  EXPECT_EQ(record::to_json(t, json::Layout::Pretty),
            "{\n"
            "  \"hints\": [\n"
            "    \"one\",\n"
            "    \"two\"\n"
            "  ],\n"
            "  \"hint_offer\": {\n"
            "    \"Exhausted\": {\n"
            "      \"report_url\": \"u\"\n"
            "    }\n"
            "  }\n"
            "}");
}

struct Keywords {
  // The writer drops a trailing underscore, which lets a member stand for a C++ keyword: class_
  // becomes "class". An inner underscore stays, as in under_score.
  std::string class_;
  json::Value default_;
  std::uint8_t under_score = 0;
};
ARCHIPELAGO_RECORD(Keywords, (class_, default_, under_score))

TEST(RecordWrite, MembersAloneForWritersThatAddTheirOwn) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("cmd");
  w.string("Keywords");
  // write_members adds no braces, so the caller must have an object open and must close it
  // afterwards.
  record::write_members(w, Keywords{"Version", json::Value(nullptr), 1});
  w.end_object();
  EXPECT_EQ(out, R"({"cmd":"Keywords","class":"Version","default":null,"under_score":1})");
}

}  // namespace archipelago::record_write_test
