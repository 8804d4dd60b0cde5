/*
 * Tests the activity log, the millisecond clock and the item class codes. Some log tests call
 * push_activity with hand-numbered entries; others go through a WorkerContext, which numbers
 * entries from next_sequence and keeps them in its status.
 */
#include "dovemark/core/activity.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dovemark/core/worker.hpp"

namespace dovemark::core {
namespace {

constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();

std::vector<std::uint64_t> sequences(const std::deque<ActivityEntry>& log) {
  std::vector<std::uint64_t> out;
  for (const auto& e : log) out.push_back(e.sequence);
  return out;
}

ActivityEntry numbered(std::uint64_t sequence) {
  ActivityEntry entry;
  entry.sequence = sequence;
  entry.text = std::to_string(sequence);
  return entry;
}

TEST(ActivityLog, KeepsTheNewestCapacityEntries) {
  WorkerContext<int> context{};
  // One entry more than the log holds: number 1 falls out, 2 to 501 stay, and the counter is left
  // at 502.
  for (int i = 1; i <= 501; ++i) context.log_activity(ActivityKind::Message, std::to_string(i));
  ASSERT_EQ(context.status.activity.size(), 500u);
  EXPECT_EQ(context.status.activity.front().sequence, 2u);
  EXPECT_EQ(context.status.activity.back().sequence, 501u);
  EXPECT_EQ(context.status.activity.back().text, "501");
  EXPECT_EQ(context.next_sequence, 502u);
}

TEST(ActivityLog, DropsEntriesThatDoNotAdvanceTheSequence) {
  std::deque<ActivityEntry> log;
  // The first 5 is kept, then 5 and 3 are dropped for not exceeding it; 6 is kept, then 6 and 2
  // are dropped. Capacity 10 plays no part.
  for (std::uint64_t s : {5, 5, 3, 6, 6, 2}) push_activity(log, numbered(s), 10);
  EXPECT_EQ(sequences(log), (std::vector<std::uint64_t>{5, 6}));
}

TEST(ActivityLog, SaturatedCounterAcceptsItsLastNumberOnce) {
  WorkerContext<int> context{};
  context.next_sequence = max_u64 - 1;
  // The first two calls use the last two numbers. The counter then stays at the maximum, so the
  // other two calls repeat that number and their entries are dropped.
  for (int i = 0; i < 4; ++i) context.log_activity(ActivityKind::Error, "line");
  EXPECT_EQ(sequences(context.status.activity), (std::vector<std::uint64_t>{max_u64 - 1, max_u64}));
  EXPECT_EQ(context.next_sequence, max_u64);
}

TEST(ActivityLog, CapacityZeroEmptiesTheLog) {
  std::deque<ActivityEntry> log;
  push_activity(log, numbered(1), 3);
  // Capacity 0 removes the entry already stored as well as refusing the new one.
  push_activity(log, numbered(2), 0);
  EXPECT_TRUE(log.empty());
  push_activity(log, numbered(3), 0);
  EXPECT_TRUE(log.empty());
}

TEST(ActivityLog, EntriesCarryKindClassAndAWallClockStamp) {
  WorkerContext<int> context{};
  const auto before = unix_millis_now();
  context.log_activity(ActivityKind::ReceivedItem, "#0 Sword from Bo", ItemClass::Trap);
  const auto& entry = context.status.activity.back();
  EXPECT_EQ(entry.kind, ActivityKind::ReceivedItem);
  EXPECT_EQ(entry.item_class, ItemClass::Trap);
  // Both bounds are inclusive because all three clock readings can fall in the same millisecond.
  EXPECT_GE(entry.timestamp_ms, before);
  EXPECT_LE(entry.timestamp_ms, unix_millis_now());
}

TEST(UnixMillis, ClampsBeforeTheEpochAndDropsSubMillisecondParts) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_millis_at(epoch - seconds(5)), 0u);
  EXPECT_EQ(unix_millis_at(epoch - nanoseconds(1)), 0u);
  // 2 s plus 3999 µs is 2003.999 ms, which is cut to 2003 and not rounded to 2004.
  EXPECT_EQ(unix_millis_at(epoch + seconds(2) + microseconds(3999)), 2003u);
}

TEST(ItemClassCode, OnlyZeroToThreeAreClasses) {
  EXPECT_EQ(item_class_from_code(0), ItemClass::Progression);
  EXPECT_EQ(item_class_from_code(3), ItemClass::Filler);
  EXPECT_EQ(item_class_from_code(4), std::nullopt);
  EXPECT_EQ(item_class_from_code(255), std::nullopt);
}

}  // namespace
}  // namespace dovemark::core
