#include "dovemark/core/status.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace dovemark::core {
namespace {

TEST(ApplyStatusUpdate, ReplacesEveryStepFieldAndKeepsTheLog) {
  ClientStatus status;
  status.stale = true;
  status.delivery_detail = "old";
  status.go_mode = true;
  status.activity.push_back(ActivityEntry{7, ActivityKind::Hint, "kept", 1, std::nullopt});

  StatusUpdateRecord record;
  record.process = ProcessState::Attached;
  record.ap = ApState::Authenticated;
  record.delivery = DeliveryState::Ready;
  record.server = "localhost:38281";
  record.observer_only = true;
  record.ledger.delivered = 4;
  record.receive_cursor = 4;

  ClientStatus published = apply_status_update(status, record);
  EXPECT_EQ(published, status);
  EXPECT_EQ(status.revision, 1u);
  EXPECT_FALSE(status.stale);
  EXPECT_EQ(status.process, ProcessState::Attached);
  EXPECT_EQ(status.ap, ApState::Authenticated);
  EXPECT_EQ(status.delivery, DeliveryState::Ready);
  EXPECT_EQ(status.delivery_detail, std::nullopt);  // absent in the record replaces the old text
  EXPECT_EQ(status.go_mode, std::nullopt);
  EXPECT_EQ(status.server, "localhost:38281");
  EXPECT_TRUE(status.observer_only);
  EXPECT_EQ(status.ledger.delivered, 4u);
  EXPECT_EQ(status.receive_cursor, 4u);
  ASSERT_EQ(status.activity.size(), 1u);
  EXPECT_EQ(status.activity.front().text, "kept");
}

TEST(ApplyStatusUpdate, RevisionSaturates) {
  ClientStatus status;
  status.revision = std::numeric_limits<std::uint64_t>::max();
  apply_status_update(status, StatusUpdateRecord{});
  EXPECT_EQ(status.revision, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace dovemark::core
