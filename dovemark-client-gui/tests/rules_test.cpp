// The rules behind what the panels show and send, as tables of cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "panels.hpp"

namespace dovemark::gui {
namespace {

using core::ActivityEntry;
using core::ActivityKind;
using core::ApState;
using core::ClientStatus;
using core::DeliveryState;
using core::ItemClass;

TEST(HeaderRules, AddressPortCheckLooksOnlyAtThePort) {
  const std::pair<std::string_view, bool> cases[] = {
      {"host:38281", true},
      {"ws://host:abc", false},
      {"ws://host:", false},
      {"ws://", true},
      {"   ", false},
      {"", false},
      {"ws://[::1]:38281", true},
      {"ws://[::1]", false},
      {"ws://a:b://c:12", true},
      {"  wss://archipelago.gg:38281  ", true},
      {"localhost", true},
      {"ws://host:99999999", true},
      {"ws://host:12a", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(address_port_is_valid(text), valid) << text;
}

// The address is judged before the slot, so the first case, where both are bad, expects the
// address message. Server and slot are sent trimmed, but the password is not: an empty one becomes
// nullopt, while a single space is sent as a real password.
TEST(HeaderRules, ConnectCommandChecksAddressThenSlotAndKeepsThePasswordAsTyped) {
  // The receiver is never read, because the test compares the Request that is returned and sends
  // nothing through the channel. The binding still keeps that end alive until after the app is
  // destroyed.
  auto [sender, receiver, slot] = core::new_worker_channels(4);
  core::WorkerHandle handle{std::move(sender), slot};
  App app(std::move(handle));
  struct Case {
    std::string server, slot, password;
    Request expected;
  };
  const Case cases[] = {
      {"ws://host:x", "", "", ValidationText{"Enter a ws:// or wss:// server address with a host."}},
      {"ws://host:1", "  ", "", ValidationText{"Enter a slot name."}},
      // A no-break space is white space too.
      {"ws://host:1", "\xc2\xa0", "", ValidationText{"Enter a slot name."}},
      {" ws://host:1 ", " Moss ", "",
       core::WorkerCommand{core::ConnectServer{"ws://host:1", "Moss", std::nullopt}}},
      {"host:1", "Moss", " ", core::WorkerCommand{core::ConnectServer{"host:1", "Moss", " "}}},
      {"host:1", "Mössling 苔", " pw ",
       core::WorkerCommand{core::ConnectServer{"host:1", "Mössling 苔", " pw "}}},
  };
  // One App serves every case, so all three inputs are assigned on each pass. Skipping one would
  // let a value from the previous case decide the result.
  for (const auto& c : cases) {
    app.server_input = c.server;
    app.slot_input = c.slot;
    app.password_input = c.password;
    EXPECT_EQ(connect_command(app), c.expected) << c.server << "|" << c.slot;
  }
}

// Staleness outranks the connection state, and the connection state outranks delivery. A stale
// status that is Authenticated and Ready still reads as stale, and Disconnected with Blocked reads
// as disconnected. Delivery picks the text only once Authenticated, and there a Ready detail
// replaces the standard headline unless it is absent or empty.
TEST(HeaderRules, HeadlineByStalenessConnectionAndDelivery) {
  struct Case {
    bool stale;
    ApState ap;
    DeliveryState delivery;
    std::optional<std::string> detail;
    std::string headline;
  };
  const Case cases[] = {
      {true, ApState::Authenticated, DeliveryState::Ready, std::nullopt,
       "Worker status is stale; delivery readiness is unknown."},
      {false, ApState::Connecting, DeliveryState::Ready, "detail", "Connecting to Archipelago…"},
      {false, ApState::Reconnecting, DeliveryState::Ready, std::nullopt, "Reconnecting to Archipelago…"},
      {false, ApState::Disconnected, DeliveryState::Blocked, "detail", "Disconnected from Archipelago."},
      {false, ApState::Authenticated, DeliveryState::Ready, "", "Ready to deliver effects."},
      {false, ApState::Authenticated, DeliveryState::Ready, "Production Mossling session synchronized",
       "Production Mossling session synchronized"},
      {false, ApState::Authenticated, DeliveryState::NotArmed, std::nullopt,
       "Waiting for validated seed and save pairing."},
      {false, ApState::Authenticated, DeliveryState::WaitingForGameplay, std::nullopt,
       "Waiting for adapter readiness."},
      {false, ApState::Authenticated, DeliveryState::InitializingInventory, std::nullopt,
       "Waiting for adapter readiness."},
      {false, ApState::Authenticated, DeliveryState::CommandPending, std::nullopt, "An effect is in flight."},
      {false, ApState::Authenticated, DeliveryState::Blocked, std::nullopt,
       "Delivery is blocked; review the activity log."},
      {false, ApState::Authenticated, DeliveryState::Parked, std::nullopt,
       "Delivery continues; some effects need review."},
  };
  for (const auto& c : cases) {
    // A new status for each case leaves every field that the table does not set at its default, so
    // nothing carries over between rows.
    ClientStatus status;
    status.stale = c.stale;
    status.ap = c.ap;
    status.delivery = c.delivery;
    status.delivery_detail = c.detail;
    EXPECT_EQ(status_headline(status), c.headline);
  }
}

// This complements the headline: the reason appears only while the connection is not
// Authenticated, so the same detail is not shown twice. A plain detail passes through unchanged
// and an empty one counts as absent. Blocked delivery wraps the detail in its own sentence and
// adds the Reconnect instruction on a second line, falling back to the activity log when there is
// no detail.
TEST(HeaderRules, ReasonUnderTheHeadlineWhileNotAuthenticated) {
  struct Case {
    ApState ap;
    DeliveryState delivery;
    std::optional<std::string> detail;
    std::optional<std::string> reason;
  };
  // Input and expected output share this string, which shows that the detail reaches the user word
  // for word.
  const std::string refused = "Archipelago refused connection: invalid or missing password";
  const Case cases[] = {
      {ApState::Connecting, DeliveryState::Ready, refused, refused},
      {ApState::Connecting, DeliveryState::WaitingForGameplay, std::nullopt, std::nullopt},
      {ApState::Connecting, DeliveryState::WaitingForGameplay, "", std::nullopt},
      {ApState::Disconnected, DeliveryState::Ready, "Action refused: not connected",
       "Action refused: not connected"},
      {ApState::Disconnected, DeliveryState::Blocked, "game closed the bridge",
       "Delivery is blocked: game closed the bridge\nPress Reconnect to resume delivery."},
      {ApState::Disconnected, DeliveryState::Blocked, std::nullopt,
       "Delivery is blocked: review the activity log.\nPress Reconnect to resume delivery."},
      // Authenticated: the headline itself carries the detail.
      {ApState::Authenticated, DeliveryState::Ready, "Action refused: x", std::nullopt},
  };
  for (const auto& c : cases) {
    ClientStatus status;
    status.ap = c.ap;
    status.delivery = c.delivery;
    status.delivery_detail = c.detail;
    EXPECT_EQ(status_reason(status), c.reason);
  }
}

// A line is held back only when its command word is exactly "retry", with or without a leading
// "!", and the exact word CONFIRM is missing. Matching is case sensitive both ways: "RETRY 3" is
// not recognised as recovery and is sent as ordinary text, while "retry 3 confirm" is refused. The
// index is not checked here, so "retry CONFIRM" goes through.
TEST(CommandRules, TypedRecoveryCommandsNeedTheirConfirmation) {
  const std::string refused =
      "Recovery command requires retry INDEX CONFIRM; the effect may already have happened.";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // typed line, refusal (absent: sent as the trimmed line)
      {"retry 3 CONFIRM", std::nullopt},
      {"retry 3", refused},
      {"retry CONFIRM", std::nullopt},
      {"!retry 3", refused},
      {"!!retry 3 CONFIRM", std::nullopt},
      {"RETRY 3", std::nullopt},
      {"retry 3 confirm", refused},
      {"retry", refused},
      {"!!!", std::nullopt},
      {"  status   now ", std::nullopt},
      {"   ", "Enter a client command."},
  };
  auto [sender, receiver, slot] = core::new_worker_channels(4);
  App app(core::WorkerHandle{std::move(sender), slot});
  for (const auto& [line, refusal] : cases) {
    app.command_input = line;
    // Only the outer spaces are cut from the expected command. For "  status   now " the first and
    // last non-spaces are at 2 and 13, giving 13 - 2 + 1 = 12 characters, "status   now", with the
    // inner spaces kept. The all-blank line must carry a refusal, since find_first_not_of would
    // return npos and substr would throw; the conditional evaluates just the chosen branch.
    const Request expected = refusal ? Request(ValidationText{*refusal})
                                     : Request(core::WorkerCommand{core::TextCommand{std::string(line.substr(
                                           line.find_first_not_of(' '),
                                           line.find_last_not_of(' ') - line.find_first_not_of(' ') + 1))}});
    EXPECT_EQ(typed_command(app), expected) << line;
  }
}

// The defaults give a region with no in-logic checks, no quest checks and no requirement, so a
// case spells out only what matters to it.
core::TrackerRegion region(std::string name, std::uint32_t checked, std::uint32_t total,
                           std::vector<std::string> in_logic = {}, std::vector<std::string> quest = {},
                           std::optional<std::string> needs = std::nullopt) {
  return core::TrackerRegion{std::move(name),     checked,          total,
                             std::move(in_logic), std::move(quest), std::move(needs)};
}

// Without locations there is neither a bar nor a summary. The summary then grows by parts: the
// counts, the in-logic total when a tracker is present, and the hints once some have been used.
TEST(SessionRules, ProgressAndSummary) {
  ClientStatus status;
  EXPECT_EQ(check_progress(status), std::nullopt);
  EXPECT_EQ(tracker_summary(status), std::nullopt);

  status.locations = core::LocationProgress{3, 10};
  EXPECT_EQ(check_progress(status), (CheckProgress{0.3f, "3 / 10"}));
  EXPECT_EQ(tracker_summary(status), "3 / 10 checked");

  // A total of zero gives no progress bar, as there is nothing to divide by, yet the summary still
  // reports the counts.
  status.locations = core::LocationProgress{12, 0};
  EXPECT_EQ(check_progress(status), std::nullopt);
  EXPECT_EQ(tracker_summary(status), "12 / 0 checked");
  // More checks than the total fills the bar to 1.0 rather than 1.2, while the label keeps the
  // real numbers.
  status.locations = core::LocationProgress{12, 10};
  EXPECT_EQ(check_progress(status), (CheckProgress{1.0f, "12 / 10"}));

  status.locations = core::LocationProgress{12, 40};
  // The total sums the in-logic lists over all regions: 2 from A plus 3 from B gives 5. The
  // checked and total counts of the regions play no part in it.
  status.tracker =
      core::TrackerState{{region("A", 0, 5, {"a", "b"}), region("B", 0, 5, {"c", "d", "e"})}, {}, 0, {}};
  EXPECT_EQ(in_logic_total(*status.tracker), 5u);
  EXPECT_EQ(tracker_summary(status), "12 / 40 checked · 5 in logic");
  status.tracker->hints_used = 2;
  EXPECT_EQ(tracker_summary(status), "12 / 40 checked · 5 in logic · hints used: 2");
}

// Each case changes the same base status and checks two functions together, because they can
// differ. While connecting, for example, nothing_in_logic is true but no notice is shown, since
// the region data may not be settled yet.
TEST(SessionRules, NoticeIsTheFirstRuleThatApplies) {
  const std::string questline =
      "No checks outside questlines are currently reported in logic. Review the requirements below or "
      "available hints.";
  // The base status meets every condition of the questline notice: unchecked locations remain,
  // gameplay is ready, the connection is Authenticated, and the one region has a quest check but
  // nothing in logic. A case that departs from it therefore shows the effect of its own change.
  auto quiet_tracker = [] {
    ClientStatus s;
    s.locations = core::LocationProgress{3, 10};
    s.tracker = core::TrackerState{{region("Forest", 3, 10, {}, {"q"})}, {}, {}, {}};
    s.gameplay_ready = true;
    s.ap = ApState::Authenticated;
    return s;
  };
  struct Case {
    std::string name;
    std::function<void(ClientStatus&)> change;
    std::optional<std::string> notice;
    // The expected result of nothing_in_logic, which is separate from the notice text.
    bool nothing_in_logic;
  };
  const Case cases[] = {
      {"questline", [](ClientStatus&) {}, questline, true},
      {"victory", [](ClientStatus& s) { s.victory = core::Victory{}; }, std::nullopt, false},
      {"all checked",
       [](ClientStatus& s) {
         s.locations = core::LocationProgress{10, 10};
       },
       std::nullopt, false},
      {"over total",
       [](ClientStatus& s) {
         // Going past the total must count as finished too, so a test for equality alone would
         // wrongly bring the questline notice back.
         s.locations = core::LocationProgress{11, 10};
       },
       std::nullopt, false},
      {"connecting", [](ClientStatus& s) { s.ap = ApState::Connecting; }, std::nullopt, true},
      {"tracker only while connecting",
       [](ClientStatus& s) {
         // A tracker-only client does not need to be Authenticated for the questline notice,
         // unlike the plain connecting case above.
         s.ap = ApState::Connecting;
         s.tracker_only = true;
       },
       questline, true},
      {"gameplay not ready", [](ClientStatus& s) { s.gameplay_ready = false; }, std::nullopt, true},
      {"no regions", [](ClientStatus& s) { s.tracker->regions.clear(); }, questline, true},
      {"in logic somewhere", [](ClientStatus& s) { s.tracker->regions.push_back(region("B", 0, 2, {"x"})); },
       std::nullopt, false},
      {"stale", [](ClientStatus& s) { s.stale = true; },
       "Last reported tracker state; waiting for a fresh update.", false},
      {"no tracker", [](ClientStatus& s) { s.tracker.reset(); },
       "Reachability unavailable; showing check counts and unchecked locations.", false},
      {"nothing",
       [](ClientStatus& s) {
         // With the tracker gone but locations present, the notice can still offer check counts.
         // Removing both leaves nothing to show, which calls for a different text.
         s.tracker.reset();
         s.locations.reset();
       },
       "Waiting for check metadata. Reachability has not been supplied.", false},
      {"observer", [](ClientStatus& s) { s.observer_only = true; },
       "Inventory is unknown to this tracker; reachability and goal completion are unavailable.", true},
  };
  for (const auto& c : cases) {
    ClientStatus status = quiet_tracker();
    c.change(status);
    const auto notice = tracker_notice(status);
    // The notice is turned into an optional string so that it has the same type as the expected
    // value; an absent notice stays absent.
    EXPECT_EQ(notice ? std::optional<std::string>(*notice) : std::nullopt, c.notice) << c.name;
    EXPECT_EQ(nothing_in_logic(status), c.nothing_in_logic) << c.name;
  }
}

// Counts of zero are left out of the title, and a requirement replaces both counts: Cave has one
// in-logic and one quest check but shows only "needs Lantern".
TEST(SessionRules, RegionTitles) {
  ClientStatus status;
  const auto forest = region("Forest", 3, 10, {"a", "b"}, {"q"});
  EXPECT_EQ(region_title(forest), "Forest  3/10  ◆ 2  quest 1");
  EXPECT_EQ(shown_region_title(forest, status), "Forest  3/10  · in logic: 2  quest 1");
  EXPECT_EQ(region_title(region("Cave", 0, 4, {"a"}, {"q"}, "Lantern")), "Cave  0/4  needs Lantern");
  EXPECT_EQ(region_title(region("Field", 4, 4)), "Field  4/4");
  EXPECT_EQ(region_title(region("Sea", 1, 2, {}, {"q", "r"})), "Sea  1/2  quest 2");
  // An observer's inventory is unknown, so the displayed title drops the in-logic and quest parts
  // and keeps just the checked count.
  status.observer_only = true;
  EXPECT_EQ(shown_region_title(forest, status), "Forest · 3 / 10 checked");
}

// A status without a tracker gives an empty list rather than an error, and hints keep the order in
// which the tracker holds them.
TEST(SessionRules, HintLines) {
  ClientStatus status;
  EXPECT_THAT(hint_lines(status), ::testing::IsEmpty());
  status.tracker = core::TrackerState{{}, {"Lantern is in Cave", "Key at Sea"}, {}, {}};
  EXPECT_THAT(hint_lines(status), ::testing::ElementsAre("hint: Lantern is in Cave", "hint: Key at Sea"));
}

// Region names are trimmed before grouping, so " Forest " and "Forest" merge. A missing, empty or
// blank region goes to "Other". Entries are sorted inside each group, as "d" and "c" come out as
// "c", "d".
TEST(SessionRules, UncheckedLocationsGroupByTrimmedRegionInByteOrder) {
  using L = core::UncheckedLocation;
  EXPECT_THAT(group_entries_by_region({}), ::testing::IsEmpty());
  EXPECT_EQ(group_entries_by_region({L{"d", " Forest "}, L{"c", "Forest"}, L{"b", std::nullopt}, L{"a", ""}}),
            (std::vector<RegionGroup>{{"Forest", {"c", "d"}}, {"Other", {"a", "b"}}}));
  // Byte order puts capitals before small letters, so "Zone" precedes "swamp"; a case-insensitive
  // or locale sort would reverse them.
  EXPECT_EQ(group_entries_by_region({L{"s", "swamp"}, L{"z", "Zone"}}),
            (std::vector<RegionGroup>{{"Zone", {"z"}}, {"swamp", {"s"}}}));
  // A region really named Other shares the group; duplicate names stay; names sort by bytes.
  EXPECT_EQ(group_entries_by_region(
                {L{"b", "Other"}, L{"a", "  "}, L{"b", std::nullopt}, L{"B", "Other"}, L{"é", "Other"}}),
            (std::vector<RegionGroup>{{"Other", {"B", "a", "b", "b", "é"}}}));
}

// Each refused row breaks one condition and meets the rest, so its message can be tied to that
// condition: observer mode, no selection, risk not accepted, or an effect that is no longer
// listed.
TEST(RecoveryRules, RetryCommandFirstRuleThatApplies) {
  auto [sender, receiver, slot] = core::new_worker_channels(4);
  App app(core::WorkerHandle{std::move(sender), slot});
  struct Case {
    bool observer;
    std::optional<std::uint64_t> selected;
    bool accepted;
    Request expected;
  };
  const Case cases[] = {
      {true, 7, true, ValidationText{"This tracker does not deliver or recover items."}},
      {false, std::nullopt, true, ValidationText{"Select an effect to recover."}},
      {false, 7, false, ValidationText{"Confirm the duplicate delivery risk first."}},
      {false, 9, true, ValidationText{"This effect is no longer available for recovery."}},
      {false, 7, true, core::WorkerCommand{core::RetryEffect{7}}},
  };
  for (const auto& c : cases) {
    ClientStatus status;
    status.observer_only = c.observer;
    // The selection is looked up by id, not by position: 7 is found as the second entry, while 9
    // matches nothing. This covers a selection that outlives the effect it pointed to.
    status.blocked = {{3, "Sword", "r"}, {7, "Shield", "r"}};
    app.selected_effect = c.selected;
    app.risk_accepted = c.accepted;
    EXPECT_EQ(retry_command(app, status), c.expected);
  }
}

// The kind sets the marker, the font and a base colour. An item class overrides that colour for
// location checks, received items and storage deliveries, but not for messages, parked deliveries
// or errors: an Error with a Progression item stays red. Only commands and their results are
// monospace.
TEST(ActivityRules, MarkersColoursAndClassColours) {
  struct Case {
    ActivityKind kind;
    std::optional<ItemClass> item_class;
    std::string line;
    Rgba colour;
    bool monospace;
  };
  const Case cases[] = {
      {ActivityKind::Message, ItemClass::Trap, " text", {212, 208, 200, 255}, false},
      {ActivityKind::Command, std::nullopt, "> text", {138, 134, 128, 255}, true},
      {ActivityKind::CommandResult, std::nullopt, " text", {138, 134, 128, 255}, true},
      {ActivityKind::LocationCheck, std::nullopt, "+ text", {122, 184, 232, 255}, false},
      {ActivityKind::LocationCheck, ItemClass::Progression, "+ text", {175, 153, 239, 255}, false},
      {ActivityKind::ReceivedItem, ItemClass::Trap, "-> text", {250, 128, 114, 255}, false},
      {ActivityKind::ReceivedItem, std::nullopt, "-> text", {201, 166, 232, 255}, false},
      {ActivityKind::StorageDelivery, ItemClass::Useful, "-> text", {109, 139, 232, 255}, false},
      {ActivityKind::StorageDelivery, ItemClass::Filler, "-> text", {0, 238, 238, 255}, false},
      {ActivityKind::ParkedDelivery, ItemClass::Filler, "|| text", {221, 181, 79, 255}, false},
      {ActivityKind::Error, ItemClass::Progression, "! text", {224, 108, 108, 255}, false},
      {ActivityKind::Hint, std::nullopt, "? text", {176, 140, 216, 255}, false},
  };
  for (const auto& c : cases) {
    // Kind and item class are the only fields that vary, so any difference in marker, colour or
    // font comes from them.
    const ActivityEntry entry{1, c.kind, "text", 0, c.item_class};
    const auto style = activity_line_style(entry);
    EXPECT_EQ(activity_line_text(entry), c.line);
    EXPECT_EQ(style.colour, c.colour) << c.line;
    EXPECT_EQ(style.monospace, c.monospace) << c.line;
  }
}

// Only http and https pass, with the scheme matched in any letter case and something required
// after "://". Local files, script addresses and text that looks like a command-line option are
// refused, as is an empty string.
TEST(LinkRules, OnlyWebAddressesAreOpened) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org/report?x=1", true},
      {"HTTP://example.org", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(link_is_web_address(url), web) << url;
}

}  // namespace
}  // namespace dovemark::gui
