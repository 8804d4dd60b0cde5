/*
 * Checks how a worker step's record is folded into the lasting ClientStatus, and how that status
 * reads as JSON. apply_status_update changes the status it is given and also returns a copy for
 * publishing, so the first tests look at both after a call: the record supplies the step's fields,
 * while the revision and the activity log live on in the status. Lists are shared between the
 * copies, which is why some tests change one holder and then read the others. The JSON tests
 * compare exact text, so key order, enum spelling and the form of an absent value are all part of
 * what is checked.
 */
#include "dovemark/core/status.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace dovemark::core {
namespace {

// The status starts with values that the record leaves empty. A merge that copied just the
// optionals that are present would pass for process or server, but would leave "old" and go_mode
// behind.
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

  // The returned copy is compared with the status after the call, so it has to be taken once the
  // new fields and the raised revision (0 to 1) are in place.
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

// A published copy shares the unchanged unchecked locations with the worker's record, and keeps
// its own when the record's list changes afterwards, however the change is made.
TEST(ApplyStatusUpdate, PublishedCopiesShareTheUncheckedLocationsAndKeepThemThroughChanges) {
  ClientStatus status;
  StatusUpdateRecord record;
  record.unchecked_locations = {{"Cave", "Hills"}, {"Pond", std::nullopt}};
  // A further holder of the same storage, taken before the update. With it, shares() can tell a
  // shared list from an equal one that was copied.
  const SharedList<UncheckedLocation> kept = record.unchecked_locations;
  ClientStatus first = apply_status_update(status, record);
  EXPECT_TRUE(first.unchecked_locations.shares(kept));
  EXPECT_TRUE(status.unchecked_locations.shares(kept));

  // Three other holders still refer to this storage, so the status has to get a list of its own
  // before "Moor" goes in. The addition is also short-lived: the next update replaces the whole
  // list with the record's, which is why second holds "Pond" alone.
  status.unchecked_locations.push_back({"Moor", std::nullopt});
  record.unchecked_locations = {{"Pond", std::nullopt}};
  ClientStatus second = apply_status_update(status, record);
  EXPECT_EQ(first.unchecked_locations,
            (std::vector<UncheckedLocation>{{"Cave", "Hills"}, {"Pond", std::nullopt}}));
  EXPECT_EQ(second.unchecked_locations, (std::vector<UncheckedLocation>{{"Pond", std::nullopt}}));
  // Neither the push through the status nor the new list assigned to the record reached the
  // original storage.
  EXPECT_EQ(kept.size(), 2u);
}

// The activity log likewise: a published copy shares it until the worker adds a line or changes one
// in place, and then keeps the lines it was published with.
TEST(ApplyStatusUpdate, PublishedCopiesShareTheActivityLogAndKeepItThroughChanges) {
  ClientStatus status;
  // The last argument is the number of lines the log may hold, here 2.
  push_activity(status, ActivityEntry{1, ActivityKind::Error, "failed", 0, std::nullopt}, 2);
  // An empty record is enough here, since the log belongs to the status and no record carries one.
  const ClientStatus first = apply_status_update(status, {});
  EXPECT_TRUE(first.activity.shares(status.activity));

  // edit() gives write access to the list. Because first still shares it, the change has to land
  // in a separate copy, or first would also read "failed (2 attempts)".
  status.activity.edit().back().text = "failed (2 attempts)";
  const ClientStatus second = apply_status_update(status, {});
  push_activity(status, ActivityEntry{2, ActivityKind::Message, "b", 0, std::nullopt}, 2);
  // The log already holds the failure and "b", so "c" pushes out the oldest line and leaves "b",
  // "c". The copy in second keeps its single line, although the status has dropped that line by
  // now.
  push_activity(status, ActivityEntry{3, ActivityKind::Message, "c", 0, std::nullopt}, 2);
  ASSERT_EQ(first.activity.size(), 1u);
  EXPECT_EQ(first.activity.back().text, "failed");
  ASSERT_EQ(second.activity.size(), 1u);
  EXPECT_EQ(second.activity.back().text, "failed (2 attempts)");
  ASSERT_EQ(status.activity.size(), 2u);
  EXPECT_EQ(status.activity.front().text, "b");
}

// Every field of the step's record reaches the status, whatever the status held before.
TEST(ApplyStatusUpdate, CopiesEveryFieldOfTheRecord) {
  // Each field gets a value that differs from its default, so one that is not copied shows up in
  // the comparison. go_mode is false rather than true to show that a present false is not taken
  // for an absent value.
  StatusUpdateRecord record;
  record.process = ProcessState::Lost;
  record.ap = ApState::Reconnecting;
  record.delivery = DeliveryState::Parked;
  record.delivery_detail = "detail";
  record.server = "server";
  record.slot = "slot";
  record.seed = "seed";
  record.version = "version";
  record.goal = "goal";
  record.go_mode = false;
  record.victory = Victory{"won", 1, 2, 3, 4, 5, 6, 7, 8};
  record.locations = LocationProgress{1, 2};
  record.unchecked_locations = {{"Cave", "Hills"}};
  record.tracker = TrackerState{{}, {"hint"}, 3, HintOffer{HintOffer::Available{}}};
  record.game_pid = 99;
  record.tracker_only = true;
  record.observer_only = true;
  record.ledger = LedgerCounts{1, 2, 3, 4};
  record.blocked = {{5, "Sword", "uncertain"}};
  record.save_identity = "save";
  record.gameplay_ready = true;
  record.receive_cursor = 6;

  // Written out by hand instead of being derived from the record. A field added to
  // StatusUpdateRecord has to be set in both blocks: left at its default on both sides, it would
  // compare equal even if the update forgot it.
  ClientStatus expected;
  expected.revision = 8;
  expected.process = ProcessState::Lost;
  expected.ap = ApState::Reconnecting;
  expected.delivery = DeliveryState::Parked;
  expected.delivery_detail = "detail";
  expected.server = "server";
  expected.slot = "slot";
  expected.seed = "seed";
  expected.version = "version";
  expected.goal = "goal";
  expected.go_mode = false;
  expected.victory = Victory{"won", 1, 2, 3, 4, 5, 6, 7, 8};
  expected.locations = LocationProgress{1, 2};
  expected.unchecked_locations = {{"Cave", "Hills"}};
  expected.tracker = TrackerState{{}, {"hint"}, 3, HintOffer{HintOffer::Available{}}};
  expected.game_pid = 99;
  expected.tracker_only = true;
  expected.observer_only = true;
  expected.ledger = LedgerCounts{1, 2, 3, 4};
  expected.blocked = {{5, "Sword", "uncertain"}};
  expected.save_identity = "save";
  expected.gameplay_ready = true;
  expected.receive_cursor = 6;

  ClientStatus status;
  // Starting from 7 shows that the revision counts on from the status: 8 after the first call, 9
  // after the second.
  status.revision = 7;
  EXPECT_EQ(apply_status_update(status, record), expected);
  // And a default record takes every one of them away again, revision aside.
  expected = ClientStatus{};
  expected.revision = 9;
  EXPECT_EQ(apply_status_update(status, StatusUpdateRecord{}), expected);
}

TEST(ApplyStatusUpdate, RevisionSaturates) {
  ClientStatus status;
  // One more would wrap an unsigned 64-bit number to 0, and the newest status would then carry the
  // lowest revision.
  status.revision = std::numeric_limits<std::uint64_t>::max();
  apply_status_update(status, StatusUpdateRecord{});
  EXPECT_EQ(status.revision, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace dovemark::core

namespace dovemark::core {
namespace {

// Absent optionals are written as null and empty lists as [], so their keys stay in the text.
// observer_only is the exception: while false it has no key, unlike tracker_only, which is written
// as false.
TEST(StatusJson, DefaultRecord) {
  EXPECT_EQ(status_json_pretty(ClientStatus{}), R"({
  "revision": 0,
  "process": "Waiting",
  "ap": "Disconnected",
  "delivery": "NotArmed",
  "delivery_detail": null,
  "server": null,
  "slot": null,
  "seed": null,
  "version": null,
  "goal": null,
  "go_mode": null,
  "victory": null,
  "locations": null,
  "unchecked_locations": [],
  "tracker": null,
  "game_pid": null,
  "tracker_only": false,
  "ledger": {
    "queued": 0,
    "delivered": 0,
    "storage_routed": null,
    "parked": 0
  },
  "blocked": [],
  "save_identity": null,
  "gameplay_ready": false,
  "receive_cursor": null,
  "activity": [],
  "stale": false
})");
}

TEST(StatusJson, EveryOptionalPresent) {
  ClientStatus s;
  // The largest 64-bit value has to come out digit for digit; a detour through a double would
  // round it.
  s.revision = 18446744073709551615u;
  s.process = ProcessState::Lost;
  s.ap = ApState::Reconnecting;
  s.delivery = DeliveryState::Parked;
  s.delivery_detail = "quote \" back \\ tab \t";
  s.server = "wss://host:1";
  s.slot = "Möss";
  s.seed = "S1";
  s.version = "Dovemark Mossling 0.1.0";
  s.goal = "Complete";
  s.go_mode = false;
  s.victory = Victory{"Beat it", 1700000000000, 61, 1, 2, 3, 4, 5, 6};
  s.locations = LocationProgress{3, 50};
  s.unchecked_locations = {{"Cave", "Hills"}, {"Pond", std::nullopt}};
  // The empty fourth list is "quest", which is still written as [].
  s.tracker = TrackerState{{TrackerRegion{"Hills", 1, 2, {"Cave"}, {}, "Rope"}},
                           {"hint one"},
                           7,
                           HintOffer{HintOffer::Exhausted{"https://x/y"}}};
  s.game_pid = 4242;
  s.tracker_only = true;
  // Being true, this adds the "observer_only" key, placed between "tracker_only" and "ledger".
  s.observer_only = true;
  s.ledger = LedgerCounts{1, 2, 3, 4};
  s.blocked = {{9, "Sword", "uncertain"}};
  s.save_identity = "fp";
  s.gameplay_ready = true;
  s.receive_cursor = 12;
  // One entry without an item class and one with it: the key is written for both, as null and as
  // "Trap".
  s.activity = {{1, ActivityKind::Hint, "a", 5, std::nullopt},
                {2, ActivityKind::ReceivedItem, "b", 6, ItemClass::Trap}};
  s.stale = true;
  EXPECT_EQ(status_json_pretty(s), R"({
  "revision": 18446744073709551615,
  "process": "Lost",
  "ap": "Reconnecting",
  "delivery": "Parked",
  "delivery_detail": "quote \" back \\ tab \t",
  "server": "wss://host:1",
  "slot": "Möss",
  "seed": "S1",
  "version": "Dovemark Mossling 0.1.0",
  "goal": "Complete",
  "go_mode": false,
  "victory": {
    "goal": "Beat it",
    "completed_at_ms": 1700000000000,
    "elapsed_seconds": 61,
    "checks_completed": 1,
    "checks_total": 2,
    "received_items": 3,
    "sent_items": 4,
    "deaths": 5,
    "death_links": 6
  },
  "locations": {
    "checked": 3,
    "total": 50
  },
  "unchecked_locations": [
    {
      "name": "Cave",
      "region": "Hills"
    },
    {
      "name": "Pond",
      "region": null
    }
  ],
  "tracker": {
    "regions": [
      {
        "name": "Hills",
        "checked": 1,
        "total": 2,
        "in_logic": [
          "Cave"
        ],
        "quest": [],
        "needs": "Rope"
      }
    ],
    "hints": [
      "hint one"
    ],
    "hints_used": 7,
    "hint_offer": {
      "Exhausted": {
        "report_url": "https://x/y"
      }
    }
  },
  "game_pid": 4242,
  "tracker_only": true,
  "observer_only": true,
  "ledger": {
    "queued": 1,
    "delivered": 2,
    "storage_routed": 3,
    "parked": 4
  },
  "blocked": [
    {
      "index": 9,
      "item_name": "Sword",
      "reason": "uncertain"
    }
  ],
  "save_identity": "fp",
  "gameplay_ready": true,
  "receive_cursor": 12,
  "activity": [
    {
      "sequence": 1,
      "kind": "Hint",
      "text": "a",
      "timestamp_ms": 5,
      "item_class": null
    },
    {
      "sequence": 2,
      "kind": "ReceivedItem",
      "text": "b",
      "timestamp_ms": 6,
      "item_class": "Trap"
    }
  ],
  "stale": true
})");
}

TEST(StatusJson, FullLogWrittenOldestFirst) {
  ClientStatus status;
  // 600 lines into a log of 500 drop the first 100, so sequences 101 to 600 remain.
  for (std::uint64_t s = 1; s <= 600; ++s)
    push_activity(status, ActivityEntry{s, ActivityKind::Message, "", 0, {}}, 500);
  // This form has no spaces or line breaks, unlike status_json_pretty, and the search texts below
  // depend on that.
  const std::string json = archipelago::record::to_json(status);
  std::size_t at = json.find(R"("activity":[)");
  ASSERT_NE(at, std::string::npos);
  for (std::uint64_t s = 101; s <= 600; ++s) {
    // The comma ends the number, so a sequence cannot match the start of a longer one.
    const std::string entry = R"({"sequence":)" + std::to_string(s) + ",";
    const std::size_t next = json.find(entry, at);
    ASSERT_NE(next, std::string::npos) << s;
    // Each search begins behind the previous hit, so an entry written out of order is not found
    // and fails the test.
    at = next + entry.size();
  }
  EXPECT_EQ(json.find(R"({"sequence":)", at), std::string::npos);
}

// The offer has three shapes: null when absent, a bare string for the alternative without data,
// and an object with one key for the alternative that carries a URL.
TEST(StatusJson, HintOfferForms) {
  struct Case {
    std::optional<HintOffer> offer;
    std::string json;
  };
  const Case cases[] = {
      {std::nullopt, R"("hint_offer":null)"},
      {HintOffer{HintOffer::Available{}}, R"("hint_offer":"Available")"},
      {HintOffer{HintOffer::Exhausted{"u"}}, R"("hint_offer":{"Exhausted":{"report_url":"u"}})"},
  };
  for (const auto& c : cases) {
    // The other tracker fields keep their defaults, so the text before the offer is the same in
    // each case.
    TrackerState tracker;
    tracker.hint_offer = c.offer;
    EXPECT_EQ(archipelago::record::to_json(tracker),
              R"({"regions":[],"hints":[],"hints_used":null,)" + c.json + "}");
  }
}

}  // namespace
}  // namespace dovemark::core
