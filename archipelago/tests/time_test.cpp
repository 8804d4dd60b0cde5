/*
 * Checks how timestamps travel between JSON numbers, counted in seconds from the clock's epoch,
 * and time points, and how signed durations behave in time arithmetic. The read and written
 * helpers reduce both directions to values that can be compared directly, so one table can hold
 * successes and exact error texts. The duration tests then cover sign convention, clock offset
 * conversion and overflow at both ends of the time type's range.
 */
#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "archipelago/protocol/time.hpp"
#include "archipelago/util/signed_duration.hpp"

namespace archipelago::protocol {
namespace {

using namespace std::chrono_literals;

const TimePoint epoch{};
const TimePoint earliest = TimePoint::min();
const TimePoint latest = TimePoint::max();

// Turns a read error into its message text, so that a case can expect either a time point or an
// exact wording.
std::expected<TimePoint, std::string> read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto t = read_time(*v);
  if (!t) return std::unexpected(t.error().message());
  return *t;
}

std::string written(TimePoint t) {
  std::string out;
  write_time(out, t);
  return out;
}

// Range failures come in stages. 1.8e19 seconds still fits an unsigned 64-bit count, so it fails
// only against the time type, while 18446744073709551615 rounds up to 2^64 as a double and already
// fails as a duration.
TEST(ProtocolTime, Read) {
  const struct {
    std::string_view json;
    std::expected<TimePoint, std::string> time;
  } cases[] = {
      {"0", epoch},
      {"0.0", epoch},
      {"-0.0", epoch},
      {"1700000000", epoch + 1700000000s},
      {"1700000000.0", epoch + 1700000000s},
      {"1000.25", epoch + 1000s + 250ms},
      {"-1.5", epoch - 1500ms},
      {"-1e19", std::unexpected("timestamp is outside the range of the system time type")},
      {"1.8e19", std::unexpected("timestamp is outside the range of the system time type")},
      {"1e20", std::unexpected("overflow when converting float to duration")},
      {"18446744073709551615", std::unexpected("overflow when converting float to duration")},
      {"-1e20", std::unexpected("overflow when converting float to duration")},
      {"1e300", std::unexpected("got non-finite value when converting float to duration")},
      {"\"5\"", std::unexpected("invalid type: string \"5\", expected f64")},
      {"null", std::unexpected("invalid type: null, expected f64")},
      {"true", std::unexpected("invalid type: boolean `true`, expected f64")},
      {"[]", std::unexpected("invalid type: sequence, expected f64")},
      {"{}", std::unexpected("invalid type: map, expected f64")},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.time) << c.json;
}

TEST(ProtocolTime, Write) {
  EXPECT_EQ(written(epoch), "0.0");
  EXPECT_EQ(written(epoch + 1500ms), "1.5");
  EXPECT_EQ(written(epoch - 250ms), "-0.25");
  EXPECT_EQ(written(epoch + 1700000000s + 500ms), "1700000000.5");
  // Exact equality holds because 1.5 has an exact binary form, so no rounding creeps in.
  EXPECT_EQ(read(written(epoch - 1500ms)), epoch - 1500ms);

  std::string out;
  json::Writer w(out);
  w.begin_array();
  write_time(w, epoch + 2s);
  w.end_array();
  EXPECT_EQ(out, "[2.0]");
}

TEST(SignedDuration, Between) {
  EXPECT_EQ(unix_duration(epoch), (SignedDuration{{0, 0}, false}));
  // The sign applies to the whole magnitude: -1.5 s is 1 s plus 500,000,000 ns, negated, not -2 s
  // plus half a second.
  EXPECT_EQ(unix_duration(epoch - 1500ms), (SignedDuration{{1, 500'000'000}, true}));
  EXPECT_EQ(SignedDuration::between(epoch + 10s, epoch), (SignedDuration{{10, 0}, false}));
  // The whole range of the time type, both ways, without overflow.
  const auto span = SignedDuration::between(latest, earliest);
  EXPECT_FALSE(span.negative);
  // The span is 2^64 - 1 ticks, too large for a signed 64-bit count, which is why the magnitude is
  // unsigned.
  EXPECT_EQ(span.magnitude.seconds, std::numeric_limits<std::uint64_t>::max() / 1'000'000'000);
  EXPECT_TRUE(SignedDuration::between(earliest, latest).negative);
}

TEST(SignedDuration, ServerOffsetRoundTrip) {
  // The server's clock 10 s ahead of the local one.
  const TimePoint local_now = epoch + 1700000000s;
  // The result is first argument minus second, so a server running ahead gives a negative offset.
  const auto offset = SignedDuration::between(local_now, local_now + 10s);
  EXPECT_EQ(offset, (SignedDuration{{10, 0}, true}));
  EXPECT_EQ(offset.add_to(epoch + 500s), epoch + 490s);         // server time to local
  EXPECT_EQ(offset.subtract_from(epoch + 500s), epoch + 510s);  // local time to server

  const SignedDuration zero;
  for (TimePoint t : {earliest, epoch, latest}) {
    EXPECT_EQ(zero.add_to(t), t);
    EXPECT_EQ(zero.subtract_from(t), t);
  }
}

TEST(SignedDuration, RangeChecks) {
  const SignedDuration one{{1, 0}, false};
  const SignedDuration minus_one{{1, 0}, true};
  const SignedDuration huge{{std::numeric_limits<std::uint64_t>::max(), 999'999'999}, false};
  const auto add = std::unexpected(TimeRangeError::AddOverflow);
  const auto sub = std::unexpected(TimeRangeError::SubtractOverflow);
  EXPECT_EQ(one.add_to(latest), add);
  // The error names the operation, not the direction: this sum falls below the earliest time yet
  // reports AddOverflow.
  EXPECT_EQ(minus_one.add_to(earliest), add);
  EXPECT_EQ(one.subtract_from(earliest), sub);
  EXPECT_EQ(minus_one.subtract_from(latest), sub);
  EXPECT_EQ(huge.add_to(earliest), add);
  // Landing exactly on the limit is still valid.
  EXPECT_EQ(one.add_to(latest - 1s), latest);
  EXPECT_EQ(message(TimeRangeError::AddOverflow), "overflow when adding duration to the system time type");
  EXPECT_EQ(message(TimeRangeError::SubtractOverflow),
            "overflow when subtracting duration from the system time type");
}

}  // namespace
}  // namespace archipelago::protocol
