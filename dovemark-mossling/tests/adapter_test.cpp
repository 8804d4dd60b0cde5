#include "dovemark/mossling/adapter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "pipe_bridge.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) ADD_FAILURE() << text << ": " << value.error().message();
  return value ? std::move(*value) : json::Value();
}

TEST(SlotManifest, MatchesOnlyTheSameJsonValueAndTheLaunchFingerprint) {
  struct Case {
    std::string launch_manifest;
    std::string slot_data;
    bool matches;
  };
  const std::vector<Case> cases = {
      // Member order does not matter; a repeated key counts with its last value.
      {R"({"slot":"Moss","n":[1,"a",true,null]})",
       R"({"manifest":{"n":[1,"a",true,null],"slot":"Moss"},"manifest_fingerprint":"fp"})", true},
      {R"({"a":1})", R"({"manifest":{"a":2,"a":1},"manifest_fingerprint":"fp"})", true},
      // Numbers: integer and floating-point kinds differ even where the values agree.
      {"5", R"({"manifest":5.0,"manifest_fingerprint":"fp"})", false},
      {"5.0", R"({"manifest":5.0,"manifest_fingerprint":"fp"})", true},
      {"-3", R"({"manifest":-3,"manifest_fingerprint":"fp"})", true},
      {"1", R"({"manifest":"1","manifest_fingerprint":"fp"})", false},
      // Arrays in order, objects with exactly the same keys.
      {"[1,2]", R"({"manifest":[2,1],"manifest_fingerprint":"fp"})", false},
      {R"({"a":1})", R"({"manifest":{"a":1,"b":null},"manifest_fingerprint":"fp"})", false},
      // An absent manifest, or slot data that is no object, counts as null.
      {"null", R"({"manifest_fingerprint":"fp"})", true},
      {"null", R"(["manifest","fp"])", false},
      // The fingerprint must be a string equal to the launch one.
      {"{}", R"({"manifest":{}})", false},
      {"{}", R"({"manifest":{},"manifest_fingerprint":"other"})", false},
      {"{}", R"({"manifest":{},"manifest_fingerprint":["fp"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch_manifest + " against " + c.slot_data);
    EditionAdapter adapter;
    adapter.manifest = parsed(c.launch_manifest);
    adapter.fingerprint = "fp";
    auto checked = check_slot_manifest(adapter, parsed(c.slot_data));
    if (c.matches) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), "AP slot manifest does not match this Mossling seed");
    }
  }
}

// A successful reply carrying the snapshot.
std::string reply_with(const testing::SnapshotFields& fields) {
  return json::to_string(json::Value(
             json::Object{{"ok", json::Value(true)}, {"snapshot", testing::snapshot_value(fields)}})) +
         "\n";
}

TEST(AdapterStatus, ReportsPairingReadinessAndHistory) {
  EditionAdapter adapter;
  adapter.snapshot.handshaken = false;
  adapter.snapshot.checked = {4, 2};
  adapter.snapshot.goal = true;
  auto status = adapter_status(adapter);
  EXPECT_EQ(status.save_identity.error(), "AP slot has not been paired");
  EXPECT_EQ(status.not_ready, "Waiting for native Mossling handshake");
  EXPECT_EQ(status.checked, (std::set<std::int64_t>{2, 4}));
  EXPECT_EQ(status.goal_reached.error(), "Awaiting authoritative AP item history");

  adapter.snapshot.handshaken = true;
  EXPECT_EQ(adapter_status(adapter).not_ready, "Waiting for authoritative AP item history");

  adapter.snapshot.ready = true;
  adapter.history_ready = true;
  adapter.paired = core::SaveIdentity{"G", "S", "fp", 0, 3};
  adapter.snapshot.fingerprint = "fp";
  status = adapter_status(adapter);
  EXPECT_EQ(status.save_identity, *adapter.paired);
  EXPECT_EQ(status.not_ready, std::nullopt);
  EXPECT_EQ(status.goal_reached, true);
  const core::DeliveryJournal journal{*adapter.paired};
  EXPECT_TRUE(core::checked_adapter_status(journal, status));

  // The game has loaded another save since the pairing: the status names it, and the session's
  // check refuses to go on.
  adapter.snapshot.fingerprint = "save-2";
  status = adapter_status(adapter);
  EXPECT_EQ(status.save_identity, (core::SaveIdentity{"G", "S", "save-2", 0, 3}));
  const auto checked = core::checked_adapter_status(journal, status);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "adapter session does not match host session");
}

TEST(SendPair, SendsTheIdentityAndAdoptsTheReplysSaveWithItsDeathBaseline) {
  PipeBridge pipes;
  EditionAdapter adapter;
  adapter.bridge = std::move(pipes.bridge);
  adapter.history_ready = true;
  adapter.sent_death_links = 9;
  testing::SnapshotFields game;
  game.fingerprint = "save-7";
  game.deaths = 10;
  game.death_link_unit = 5;
  pipes.feed(reply_with(game));
  const core::SessionIdentity identity{"Mossling Randomizer", "seed-1", 2, 4294967295u};
  const json::Value slot_data = parsed(R"({"z":1,"manifest":{"b":1.5,"a":[]}})");

  auto save = send_pair(adapter, identity, slot_data);
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(pipes.requests(),
            R"({"cmd":"pair","game":"Mossling Randomizer","seed":"seed-1","slot":4294967295,)"
            R"("slot_data":{"manifest":{"a":[],"b":1.5},"z":1},"team":2})"
            "\n");
  const core::SaveIdentity expected{"Mossling Randomizer", "seed-1", "save-7", 2, 4294967295u};
  EXPECT_EQ(*save, expected);
  EXPECT_EQ(adapter.paired, expected);
  EXPECT_EQ(adapter.snapshot.fingerprint, "save-7");
  EXPECT_FALSE(adapter.history_ready);
  // Deaths 10 at 5 per DeathLink: two are owed by the save's past and never sent.
  EXPECT_EQ(adapter.sent_death_links, 2u);

  // DeathLink off: nothing counts as sent. A refused pairing changes nothing.
  game.death_link_unit = 0;
  pipes.feed(reply_with(game));
  ASSERT_TRUE(send_pair(adapter, identity, slot_data));
  EXPECT_EQ(adapter.sent_death_links, 0u);
  adapter.history_ready = true;
  pipes.feed(R"({"ok":false,"error":"no save loaded"})"
             "\n");
  EXPECT_EQ(send_pair(adapter, core::SessionIdentity{"G", "other", 0, 1}, slot_data).error(),
            "no save loaded");
  EXPECT_EQ(adapter.paired, expected);
  EXPECT_TRUE(adapter.history_ready);
}

}  // namespace
}  // namespace dovemark::mossling
