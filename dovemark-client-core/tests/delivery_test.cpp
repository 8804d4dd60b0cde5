/*
 * Tests which parts of a game's report pass for a given journal, and when a save belongs to a
 * session. Both tests start from the same baseline save and change one thing at a time, so a
 * failure points at one condition.
 */
#include "dovemark/core/delivery.hpp"

#include <gtest/gtest.h>

namespace dovemark::core {
namespace {

SaveIdentity journal_save() {
  return SaveIdentity{"Mossling", "seed-1", "save-1", 0, 3};
}

AdapterStatus status_with(std::expected<SaveIdentity, std::string> save,
                          std::optional<std::string> not_ready) {
  // Checks 5 and 9 and a reached goal are always reported, so a withheld result can't be mistaken
  // for an empty one.
  return AdapterStatus{std::move(save), std::move(not_ready), std::set<std::int64_t>{5, 9}, true};
}

TEST(CheckedAdapterStatus, WithholdsChecksAndGoalUnlessPairedWithTheJournalsSaveAndReady) {
  struct Case {
    const char* name;
    AdapterStatus status;
    std::optional<std::string> withheld;  // absent: checks and goal pass unchanged
  };
  SaveIdentity other_save = journal_save();
  other_save.fingerprint = "save-2";
  // The last case has both faults at once and shows that the unknown identity decides the message,
  // not the missing readiness.
  const Case cases[] = {
      {"paired and ready", status_with(journal_save(), std::nullopt), std::nullopt},
      {"paired, not ready", status_with(journal_save(), "Waiting for native Mossling handshake"),
       "game not ready"},
      {"not paired", status_with(std::unexpected("AP slot has not been paired"), std::nullopt),
       "session identity unknown"},
      {"not paired, not ready", status_with(std::unexpected("AP slot has not been paired"), "waiting"),
       "session identity unknown"},
  };
  const DeliveryJournal journal{journal_save()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checked_adapter_status(journal, c.status);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->save_identity, c.status.save_identity);
    EXPECT_EQ(checked->not_ready, c.status.not_ready);
    if (c.withheld) {
      // Equality with std::unexpected holds only if the result carries an error with this same
      // text.
      EXPECT_EQ(checked->checked, std::unexpected(*c.withheld));
      EXPECT_EQ(checked->goal_reached, std::unexpected(*c.withheld));
    } else {
      EXPECT_EQ(checked->checked, c.status.checked);
      EXPECT_EQ(checked->goal_reached, c.status.goal_reached);
    }
  }

  // A known but different save fails the whole call, whereas an unpaired one above still succeeds
  // and only loses its checks and goal.
  auto mismatch = checked_adapter_status(journal, status_with(other_save, std::nullopt));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "adapter session does not match host session");
}

TEST(SaveMatchesSession, EveryIdentityFieldAndAFingerprintAreNeeded) {
  const SessionIdentity session{"Mossling", "seed-1", 0, 3};
  EXPECT_TRUE(save_matches_session(journal_save(), session));
  // Each call edits a fresh copy, so every entry below differs from the matching save in a single
  // field.
  const auto changed = [](auto change) {
    SaveIdentity save = journal_save();
    change(save);
    return save;
  };
  // SessionIdentity has no fingerprint to compare with, so the last entry shows that an empty one
  // is refused by itself.
  const SaveIdentity mismatches[] = {
      changed([](SaveIdentity& s) { s.game = "Other"; }),
      changed([](SaveIdentity& s) { s.seed = "seed-2"; }),
      changed([](SaveIdentity& s) { s.team = 1; }),
      changed([](SaveIdentity& s) { s.slot = 4; }),
      changed([](SaveIdentity& s) { s.fingerprint.clear(); }),
  };
  for (const SaveIdentity& save : mismatches) EXPECT_FALSE(save_matches_session(save, session));
}

}  // namespace
}  // namespace dovemark::core
