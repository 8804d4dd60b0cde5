/*
 * Checks how the payload of a bounce is read from JSON. The tag "DeathLink" makes the reader
 * demand typed death data, while other payloads keep their data as plain JSON, even if it has the
 * same shape. The tables run through `bounced`, which parses the text and hands the value to the
 * reader, so they test the reader without the message envelope. The last test takes the full path
 * through the envelope.
 */
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "archipelago/protocol/bounce.hpp"
#include "archipelago/protocol/server_message.hpp"

namespace archipelago::protocol {
namespace {

using namespace std::chrono_literals;

// Equals the 1700000000.5 in the payloads. A half is exact in binary floating point, so the times
// can be compared for equality.
const TimePoint died_at = TimePoint{} + 1700000000s + 500ms;

// The payload must be well-formed JSON, because the parsed value is moved out right after the
// check. Reader errors come back as plain text, so a whole result can be compared with an expected
// string.
std::expected<Bounced, std::string> bounced(std::string_view payload) {
  auto v = json::parse(payload);
  EXPECT_TRUE(v) << payload;
  auto b = read_bounced(std::move(*v));
  if (!b) return std::unexpected(b.error().text);
  return *b;
}

// Members may come in any order, the unknown "x" is ignored, and a null cause equals an absent
// one. The array forms are positional: time, cause, source for the data, with tags third and data
// fourth in the payload.
TEST(ReadBounced, DeathLinks) {
  const struct {
    std::string_view payload;
    std::optional<std::string> cause;
  } cases[] = {
      {R"({"tags": ["DeathLink"], "data": {"time": 1700000000.5, "source": "Ann"}})", std::nullopt},
      {R"({"tags": ["DeathLink"], "data": {"source": "Ann", "cause": null, "time": 1700000000.5, "x": 1}})",
       std::nullopt},
      {R"({"tags": ["DeathLink"], "data": {"time": 1700000000.5, "cause": "fell", "source": "Ann"}})",
       "fell"},
      {R"({"tags": ["DeathLink"], "data": [1700000000.5, null, "Ann"]})", std::nullopt},
      {R"([null, null, ["DeathLink"], [1700000000.5, "fell", "Ann"]])", "fell"},
  };
  for (const auto& c : cases) {
    auto b = bounced(c.payload);
    ASSERT_TRUE(b) << c.payload << ": " << b.error();
    ASSERT_TRUE(std::holds_alternative<DeathLink>(b->data)) << c.payload;
    EXPECT_EQ(std::get<DeathLink>(b->data), (DeathLink{died_at, c.cause, "Ann"})) << c.payload;
    EXPECT_EQ(b->tags, (std::unordered_set<Name>{death_link_tag()}));
  }

  // A further tag does not stop the typed reading, the repeated slot 1 collapses in the set, and
  // an integer is accepted as the time.
  auto two_tags = bounced(R"({"tags": ["DeathLink", "Extra"], "slots": [1, 1, 2],
                              "data": {"time": 0, "source": "Bob"}})");
  ASSERT_TRUE(two_tags) << two_tags.error();
  EXPECT_TRUE(std::holds_alternative<DeathLink>(two_tags->data));
  EXPECT_EQ(two_tags->tags, (std::unordered_set<Name>{Name("DeathLink"), Name("Extra")}));
  EXPECT_EQ(two_tags->slots, (std::unordered_set<std::uint32_t>{1, 2}));
}

// The tag has to match exactly: "deathlink" in lower case, an empty tag list and no tags at all
// each leave the data generic. The expected texts have "source" before "time" because objects are
// written with sorted keys.
TEST(ReadBounced, GenericBounces) {
  const struct {
    std::string_view payload;
    std::optional<std::string_view> data;  // the expected data as JSON text
  } cases[] = {
      {"{}", std::nullopt},
      {R"({"data": null})", std::nullopt},
      {R"({"tags": ["deathlink"], "data": {"time": 1, "source": "Ann"}})", R"({"source":"Ann","time":1})"},
      {R"({"tags": [], "data": {"time": 1, "source": "Ann"}})", R"({"source":"Ann","time":1})"},
      {R"({"data": {"time": 1, "source": "Ann"}})", R"({"source":"Ann","time":1})"},
      {R"({"games": ["G"], "data": [1, "x"]})", R"([1,"x"])"},
  };
  for (const auto& c : cases) {
    auto b = bounced(c.payload);
    ASSERT_TRUE(b) << c.payload << ": " << b.error();
    ASSERT_TRUE(std::holds_alternative<GenericBounceData>(b->data)) << c.payload;
    const auto& data = std::get<GenericBounceData>(b->data).value;
    // Absent and null data both give no value. Once presence matches here, `c.data` can be
    // dereferenced below whenever `data` is set.
    ASSERT_EQ(data.has_value(), c.data.has_value()) << c.payload;
    if (data) {
      EXPECT_EQ(json::to_string(*data), *c.data);
    }
  }
  auto empty = bounced("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->games || empty->slots || empty->tags);
}

// Missing data reads as null and fails with the same text. 1e20 is a valid number, so it fails
// only at the conversion to a duration. Arrays that are too short and too long have different
// texts.
TEST(ReadBounced, Errors) {
  const struct {
    std::string_view payload;
    std::string_view error;
  } cases[] = {
      {R"({"tags": ["DeathLink"]})", "invalid type: null, expected struct DeathLink"},
      {R"({"tags": ["DeathLink"], "data": null})", "invalid type: null, expected struct DeathLink"},
      {R"({"tags": ["DeathLink"], "data": "Ann died"})",
       "invalid type: string \"Ann died\", expected struct DeathLink"},
      {R"({"tags": ["DeathLink"], "data": {"time": 1}})", "missing field `source`"},
      {R"({"tags": ["DeathLink"], "data": {"source": "Ann"}})", "missing field `time`"},
      {R"({"tags": ["DeathLink"], "data": {"time": 1, "time": 2, "source": "Ann"}})",
       "duplicate field `time`"},
      {R"({"tags": ["DeathLink"], "data": {"time": 1, "source": 5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"tags": ["DeathLink"], "data": {"time": "1", "source": "Ann"}})",
       "invalid type: string \"1\", expected f64"},
      {R"({"tags": ["DeathLink"], "data": {"time": 1e20, "source": "Ann"}})",
       "overflow when converting float to duration"},
      {R"({"tags": ["DeathLink"], "data": [1, null]})",
       "invalid length 2, expected struct DeathLink with 3 elements"},
      {R"({"tags": ["DeathLink"], "data": [1, null, "Ann", 4]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"slots": [-1]})", "invalid value: integer `-1`, expected u32"},
      {R"({"tags": "DeathLink"})", "invalid type: string \"DeathLink\", expected a sequence"},
      {R"({"games": [1]})", "invalid type: integer `1`, expected a name"},
      {R"([null, null, null])", "invalid length 3, expected struct InternalBounced with 4 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct InternalBounced"},
  };
  // Comparing the whole result makes a payload that is unexpectedly accepted fail as well.
  for (const auto& c : cases)
    EXPECT_EQ(bounced(c.payload), std::unexpected(std::string(c.error))) << c.payload;
}

// Here the object also carries its "cmd" member and sits in the array of a frame, and the typed
// death data must still come out.
TEST(ReadBounced, ThroughTheEnvelope) {
  auto m = read_server_messages(
      R"([{"cmd": "Bounced", "tags": ["DeathLink"], "data": {"time": 0, "source": "A"}}])");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(command_name(m->at(0)), "Bounced");
  EXPECT_TRUE(std::holds_alternative<DeathLink>(std::get<Bounced>(m->at(0)).data));
}

}  // namespace
}  // namespace archipelago::protocol
