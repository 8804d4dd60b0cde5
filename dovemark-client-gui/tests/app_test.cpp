// The window application in a headless ImGui context: real frames of App::update, read through what
// they showed, clicked and typed into as a user would.
#include <chrono>
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "dovemark/gui/app.hpp"
#include "fonts.hpp"
#include "probe.hpp"

namespace dovemark::gui {
namespace {

using namespace std::chrono_literals;
using core::ClientStatus;

// An index into ImGui's KeysDown array, not a character. The Window constructor maps
// ImGuiKey_Enter to it and press_enter sets the same slot, so the two must agree.
constexpr int enter_key = 13;
const std::string default_headline = "Disconnected from Archipelago.";
const std::string stale_headline = "Worker status is stale; delivery readiness is unknown.";

// A worker as the window sees it: its channel's other end and the status slot.
struct FakeWorkerEnds {
  // The receiving end of the channel whose sender the App holds, so a test sees exactly what the
  // window queued.
  core::CommandReceiver commands;
  std::shared_ptr<core::StatusSlot> slot;

  // Takes commands until try_receive returns something other than a command. An empty result
  // therefore means either an idle or a closed channel; a test that cares which one calls
  // try_receive once more.
  std::vector<core::WorkerCommand> drain() {
    std::vector<core::WorkerCommand> out;
    for (;;) {
      auto received = commands.try_receive();
      auto* command = std::get_if<core::WorkerCommand>(&received);
      if (!command) return out;
      out.push_back(std::move(*command));
    }
  }
};

// One headless ImGui context with the window's theme and fonts, a clock the test moves, and the App.
class Window {
 public:
  // Stands in for the shell and its backends. The context has to exist before GetIO and the fonts,
  // and with no platform backend the display size, the frame time and the key map are set by hand
  // here.
  explicit Window(ImVec2 size = ImVec2(860, 680)) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Enter] = enter_key;
    install_theme_and_fonts(1.0f);
    // One status slot is shared by both ends: it is first copied into the fake worker and only
    // then moved into the App's handle. Swapping those two steps would leave the worker with a
    // null slot.
    auto [sender, receiver, slot] = core::new_worker_channels(core::command_capacity);
    worker_.emplace(FakeWorkerEnds{std::move(receiver), slot});
    app_.emplace(core::WorkerHandle{std::move(sender), std::move(slot)}, now_);
    // Replaces the real opener, so no browser starts and a test can check the address in `opened`.
    // The lambda captures `this`, so a Window must stay where it was constructed.
    app_->open_link = [this](std::string_view url) -> std::expected<void, std::string> {
      opened.emplace_back(url);
      return {};
    };
  }
  // The App goes first, while the ImGui context still exists. Left to the members' own
  // destruction, it would outlive the context, because members are destroyed after this body has
  // run.
  ~Window() {
    app_.reset();
    ImGui::DestroyContext(context_);
  }

  App& app() { return *app_; }
  FakeWorkerEnds& worker() { return *worker_; }
  // Drops only the App; the worker's end and the context remain, so a test can read what the App
  // sent on its way out. Afterwards app() and frame() must not be called, since both dereference
  // the emptied optional.
  void close() { app_.reset(); }
  // Moves only the time handed to App::update. ImGui's own time still advances by 1/60 s per
  // frame, so a jump of several seconds ages the status without affecting key repeat or double
  // clicks.
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  void publish(ClientStatus status) { core::publish_status(*worker_->slot, std::move(status)); }

  // One frame; returns what it showed.
  std::vector<ShownItem> frame() {
    FrameProbe probe;
    // As the shell does between frames.
    add_needed_glyphs();
    // NewFrame locks the font atlas, so glyphs have to be added before it. Characters that
    // need_glyphs first meets during this frame are therefore drawn from the next frame on.
    ImGui::NewFrame();
    app_->update(now_);
    ImGui::Render();
    shown = probe.items;
    return shown;
  }

  // Returns the first match from the last frame, or null. The pointer leads into `shown`, which
  // the next frame() overwrites, so read what you need from it before drawing again.
  const ShownItem* find(Widget widget, std::string_view text) const {
    for (const auto& item : shown)
      if (item.widget == widget && item.text == text) return &item;
    return nullptr;
  }
  // Compares the whole text, whatever the widget. A negative check with a fragment of a label
  // would pass even while the label is on the screen.
  bool shows(std::string_view text) const {
    for (const auto& item : shown)
      if (item.text == text) return true;
    return false;
  }
  std::vector<std::string> texts(Widget widget) const {
    std::vector<std::string> out;
    for (const auto& item : shown)
      if (item.widget == widget) out.push_back(item.text);
    return out;
  }

  // Moves the mouse onto the item shown last frame, presses and releases it.
  void click(Widget widget, std::string_view text) {
    frame();  // the layout as it stands now
    const ShownItem* item = find(widget, text);
    // ASSERT_NE needs a function returning void and leaves only click() when it fails: the calling
    // test is marked failed but runs on.
    ASSERT_NE(item, nullptr) << text;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
    frame();
    // Press and release need a frame each, because ImGui finds clicks by comparing the button's
    // state between frames. A Button reports on release, a link already on press through
    // IsItemClicked, so this sequence serves both.
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    // Move away so that nothing stays hovered; a last frame shows what the click did.
    io.MousePos = ImVec2(-100, -100);
    frame();
  }

  // The key is down for a single frame, so Enter is reported once and never repeats. The third
  // frame shows what the App made of it, such as an error line or an emptied field.
  void press_enter() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[enter_key] = true;
    frame();
    io.KeysDown[enter_key] = false;
    frame();
    frame();
  }

  // Returns an empty string when the heading is missing or is the last item. Writing the bound as
  // i + 1 < size() also covers an empty list, where size() - 1 would wrap round.
  std::string headline() {
    // The label right after the heading.
    for (std::size_t i = 0; i + 1 < shown.size(); ++i)
      if (shown[i].widget == Widget::Heading && shown[i].text == "Dovemark · Universal Archipelago Client")
        return shown[i + 1].text;
    return {};
  }

  std::vector<ShownItem> shown;
  std::vector<std::string> opened;

 private:
  ImGuiContext* context_ = nullptr;
  // Starts at the clock's epoch and moves only through advance(), so ages are exact to the
  // nanosecond and do not depend on how fast the test runs.
  Clock::time_point now_{};
  // Both are optional so that the constructor's body can build them once the context and the
  // channels exist, and so that close() can end the App alone.
  std::optional<FakeWorkerEnds> worker_;
  std::optional<App> app_;
};

ClientStatus status_with(std::optional<std::string> server, std::optional<std::string> slot) {
  ClientStatus status;
  status.server = std::move(server);
  status.slot = std::move(slot);
  return status;
}

TEST(WindowFrames, WithoutAnyStatusTheDefaultIsShownAndTurnsStaleAfterThreeSeconds) {
  Window w;
  w.frame();
  EXPECT_EQ(w.headline(), default_headline);
  EXPECT_EQ(w.app().server_input, "");
  // ElementsAre checks the order as well: the widgets are recorded as they are drawn, and no
  // further heading may appear.
  EXPECT_THAT(w.texts(Widget::Heading),
              ::testing::ElementsAre("Dovemark · Universal Archipelago Client", "Session", "Tracker",
                                     "Unchecked locations", "Activity log"));
  // The session panel of the default status.
  EXPECT_TRUE(w.shows("Checks: awaiting seed metadata"));
  EXPECT_TRUE(w.shows("Received cursor: unknown"));
  EXPECT_TRUE(w.shows("Queued: 0 · Completed: 0 · Parked: 0"));
  EXPECT_TRUE(w.shows("Waiting for check metadata. Reachability has not been supplied."));
  EXPECT_TRUE(w.shows("Connection: Disconnected"));
  EXPECT_TRUE(w.shows("Seed: awaiting validation"));
  EXPECT_TRUE(w.shows("Save: unpaired"));
  EXPECT_TRUE(w.shows("Adapter: waiting"));
  const ShownItem* recovery = w.find(Widget::Section, "Parked / uncertain effects");
  ASSERT_NE(recovery, nullptr);
  // For a section `selected` holds whether it is open. With nothing blocked the recovery section
  // is listed but starts closed.
  EXPECT_FALSE(recovery->selected);
  EXPECT_EQ(w.find(Widget::ScrollArea, "tracker-list"), nullptr);

  // Pins the limit from both sides: at an age of exactly 3 s the status still counts as fresh, and
  // 1 ns more turns the headline stale.
  w.advance(3s);
  w.frame();
  EXPECT_EQ(w.headline(), default_headline);
  w.advance(1ns);
  w.frame();
  EXPECT_EQ(w.headline(), stale_headline);
  EXPECT_EQ(w.app().server_input, "");
}

TEST(WindowFrames, TheFirstStatusSeedsTheFormOnceAndANewStatusClearsStale) {
  Window w;
  // Text typed before the first status gives way to it. This status names no server, so the local
  // default address is filled in and the slot is left empty, while the password stays as typed.
  w.app().server_input = "typed before";
  w.app().password_input = "secret";
  w.publish(status_with(std::nullopt, std::nullopt));
  w.frame();
  EXPECT_EQ(w.app().server_input, "ws://localhost:38281");
  EXPECT_EQ(w.app().slot_input, "");
  EXPECT_EQ(w.app().password_input, "secret");
  EXPECT_TRUE(w.app().snapshot_seen);

  w.app().server_input = "typed after";
  w.advance(4s);
  w.frame();
  EXPECT_EQ(w.headline(), stale_headline);
  // The clock stands still at 4 s from here on, so only the arrival of a status can end the stale
  // state. Its server and slot must not reach the form, which was already seeded by the first one.
  ClientStatus later = status_with("ws://other:1", "Other");
  later.ap = core::ApState::Connecting;
  w.publish(later);
  w.frame();
  EXPECT_EQ(w.headline(), "Connecting to Archipelago…");
  EXPECT_EQ(w.app().server_input, "typed after");
  EXPECT_EQ(w.app().slot_input, "");
}

TEST(WindowFrames, FirstStatusWithServerAndSlotFillsBoth) {
  Window w;
  w.publish(status_with("wss://archipelago.gg:38281", "Mössling"));
  w.frame();
  EXPECT_EQ(w.app().server_input, "wss://archipelago.gg:38281");
  EXPECT_EQ(w.app().slot_input, "Mössling");
}

TEST(WindowFrames, ConnectShowsValidationInTheActionLineAndQueuesOnlyValidForms) {
  Window w;
  w.frame();
  // The port is not a number, so the form is refused: the message appears, nothing is queued and
  // the field keeps its text to be corrected.
  w.app().server_input = "ws://host:abc";
  w.app().slot_input = "Moss";
  w.click(Widget::Button, "Connect");
  const ShownItem* error = w.find(Widget::Label, "Enter a ws:// or wss:// server address with a host.");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->colour, (Rgba{255, 128, 128, 255}));
  EXPECT_THAT(w.worker().drain(), ::testing::IsEmpty());
  EXPECT_EQ(w.app().server_input, "ws://host:abc");

  // The blanks around the address are dropped in the command that is sent but stay in the field:
  // the App does not rewrite what the user typed.
  w.app().server_input = " ws://host:38281 ";
  w.click(Widget::Button, "Connect");
  EXPECT_EQ(w.app().action_error, std::nullopt);
  EXPECT_FALSE(w.shows("Enter a ws:// or wss:// server address with a host."));
  EXPECT_THAT(w.worker().drain(), ::testing::ElementsAre(core::WorkerCommand{
                                      core::ConnectServer{"ws://host:38281", "Moss", std::nullopt}}));
  EXPECT_EQ(w.app().server_input, " ws://host:38281 ");

  w.click(Widget::Button, "Disconnect");
  w.click(Widget::Button, "Reconnect");
  EXPECT_THAT(w.worker().drain(),
              ::testing::ElementsAre(core::WorkerCommand{core::Disconnect{}},
                                     core::WorkerCommand{core::TextCommand{"reconnect"}}));
}

ClientStatus authenticated() {
  ClientStatus status;
  status.ap = core::ApState::Authenticated;
  return status;
}

// Filling the channel through submit() takes exactly command_capacity commands without an error,
// so the chat line is the first one refused. Draining then yields that same number, which shows
// the line was not queued; with room again, a second click sends the text that was kept.
TEST(WindowFrames, AFullChannelShowsTheBusyTextKeepsTheFieldAndALaterSendClearsIt) {
  Window w;
  w.publish(authenticated());
  w.frame();
  for (std::size_t i = 0; i < core::command_capacity; ++i)
    w.app().submit(core::WorkerCommand{core::Disconnect{}});
  EXPECT_EQ(w.app().action_error, std::nullopt);
  w.app().chat_input = "hello";
  w.click(Widget::Button, "Send");
  EXPECT_TRUE(w.shows(busy_text));
  EXPECT_EQ(w.app().chat_input, "hello");
  EXPECT_EQ(w.worker().drain().size(), core::command_capacity);

  w.click(Widget::Button, "Send");
  EXPECT_FALSE(w.shows(busy_text));
  EXPECT_EQ(w.app().chat_input, "");
  EXPECT_THAT(w.worker().drain(),
              ::testing::ElementsAre(core::WorkerCommand{core::TextCommand{"say hello"}}));
}

// Covers each way out of an input field: Enter with a refused text, Enter with an accepted one,
// the button beside the field, and leaving without Enter. The steps build on each other, as the
// focus left by one is where the next begins.
TEST(WindowFrames, EnterInAFieldSubmitsOnceAndClearsItOnlyWhenQueued) {
  Window w;
  w.publish(authenticated());
  w.frame();
  // Blanks only: refused, kept.
  w.app().chat_input = "   ";
  w.click(Widget::TextField, "Chat");
  w.press_enter();
  EXPECT_TRUE(w.shows("Enter a chat message."));
  EXPECT_EQ(w.app().chat_input, "   ");
  EXPECT_THAT(w.worker().drain(), ::testing::IsEmpty());

  // The refused field kept the focus; what a test sets is read when the field next gains it.
  w.click(Widget::Heading, "Activity log");
  w.app().chat_input = "  hi all  ";
  w.click(Widget::TextField, "Chat");
  w.press_enter();
  EXPECT_EQ(w.app().chat_input, "");
  EXPECT_THAT(w.worker().drain(),
              ::testing::ElementsAre(core::WorkerCommand{core::TextCommand{"say hi all"}}));
  // The field keeps the focus: the next line is typed straight into the emptied field.
  ImGui::GetIO().AddInputCharactersUTF8("next");
  // There is no click before this, so the characters can only arrive if the field still has the
  // focus after its text was sent and cleared.
  w.frame();
  EXPECT_EQ(w.app().chat_input, "next");
  w.press_enter();
  EXPECT_THAT(w.worker().drain(), ::testing::ElementsAre(core::WorkerCommand{core::TextCommand{"say next"}}));

  // A refused recovery line stays to be corrected; a confirmed one goes as typed.
  w.app().command_input = "!retry 3";
  w.click(Widget::TextField, "Command");
  w.press_enter();
  EXPECT_TRUE(
      w.shows("Recovery command requires retry INDEX CONFIRM; the effect may already have happened."));
  EXPECT_EQ(w.app().command_input, "!retry 3");
  w.click(Widget::Heading, "Activity log");
  w.app().command_input = "!retry 3 CONFIRM";
  w.click(Widget::Button, "Run");
  EXPECT_EQ(w.app().command_input, "");
  EXPECT_THAT(w.worker().drain(),
              ::testing::ElementsAre(core::WorkerCommand{core::TextCommand{"!retry 3 CONFIRM"}}));

  // Clicking into a field and away without Enter sends nothing.
  w.app().chat_input = "draft";
  w.click(Widget::TextField, "Chat");
  w.click(Widget::Heading, "Activity log");
  EXPECT_THAT(w.worker().drain(), ::testing::IsEmpty());
  EXPECT_EQ(w.app().chat_input, "draft");
}

TEST(WindowFrames, ChatWhileNotAuthenticatedIsRefusedAndKept) {
  Window w;
  ClientStatus status;
  status.ap = core::ApState::Connecting;
  status.delivery_detail = "Archipelago refused connection: invalid or missing password";
  w.publish(status);
  w.frame();
  EXPECT_EQ(w.headline(), "Connecting to Archipelago…");
  EXPECT_NE(w.find(Widget::Label, *status.delivery_detail), nullptr);
  w.app().chat_input = "anyone there?";
  w.click(Widget::Button, "Send");
  EXPECT_TRUE(w.shows(chat_not_connected_text));
  EXPECT_EQ(w.app().chat_input, "anyone there?");
  EXPECT_THAT(w.worker().drain(), ::testing::IsEmpty());
}

TEST(WindowFrames, LongLogLinesAndSidePanelLabelsWrapWithinTheirPanels) {
  Window w;
  ClientStatus status;
  std::string long_text;
  while (long_text.size() < 400) long_text += "unreachable server word ";
  // The phrase is 24 characters long, so the loop stops at 17 copies or 408 characters. Cutting
  // back to 400 ends the text inside a word, at "serv".
  long_text.resize(400);
  status.activity.push_back(core::ActivityEntry{1, core::ActivityKind::Error, long_text, 0, std::nullopt});
  status.activity.push_back(core::ActivityEntry{2, core::ActivityKind::Message, "after", 0, std::nullopt});
  status.goal = long_text;
  w.publish(status);
  w.frame();
  w.frame();
  // A wrapped line is recorded once with its full text and the rectangle of all its rows, so it is
  // found by the unbroken string. The prefix depends on the kind: "! " for an error, a single
  // blank for a message.
  const ShownItem* line = w.find(Widget::Label, "! " + long_text);
  const ShownItem* after = w.find(Widget::Label, " after");
  ASSERT_NE(line, nullptr);
  ASSERT_NE(after, nullptr);
  // Taller than three line heights means at least four rows, so the text did wrap and was not cut
  // off at the edge.
  const float line_height = ImGui::GetTextLineHeight();
  // Several lines tall, within the central panel (left of the side panel), and the next entry below it.
  EXPECT_GT(line->y1 - line->y0, 3 * line_height);
  EXPECT_LE(line->x1, 860 - 360);
  EXPECT_GE(after->y0, line->y1);
  const ShownItem* goal = w.find(Widget::Label, "Goal: " + long_text);
  ASSERT_NE(goal, nullptr);
  EXPECT_GE(goal->x0, 860 - 360);
  EXPECT_LE(goal->x1, 860);
  EXPECT_GT(goal->y1 - goal->y0, 3 * line_height);
}

TEST(WindowFrames, ObserverOnlyHidesTheInputRowsAndTheRecoverySection) {
  Window w;
  w.app().chat_input = "kept";
  ClientStatus status;
  status.observer_only = true;
  status.locations = core::LocationProgress{3, 10};
  status.tracker = core::TrackerState{{{"Forest", 3, 10, {"a"}, {}, std::nullopt}}, {}, {}, {}};
  w.publish(status);
  w.frame();
  w.frame();
  EXPECT_TRUE(w.shows("Use the game's existing client for chat and commands."));
  EXPECT_EQ(w.find(Widget::TextField, "Chat"), nullptr);
  EXPECT_EQ(w.find(Widget::Section, "Parked / uncertain effects"), nullptr);
  EXPECT_TRUE(w.shows("Read-only tracker · delivery handled by game integration"));
  EXPECT_FALSE(w.shows("Save: unpaired"));
  EXPECT_FALSE(w.shows("Adapter: waiting"));
  EXPECT_FALSE(w.shows("Received cursor: unknown"));
  EXPECT_TRUE(w.shows("3 / 10 checked"));
  EXPECT_TRUE(
      w.shows("Inventory is unknown to this tracker; reachability and goal completion are unavailable."));
  // Without a known inventory the region shows only its checked count, although the status lists a
  // location in logic; compare "Forest  3/10  · in logic: 2" in the tracker test.
  EXPECT_TRUE(w.shows("Forest · 3 / 10 checked"));
  EXPECT_TRUE(w.shows("Reachability unknown: inventory is unavailable."));

  // A plain status brings the input row back with its text, because the draft lives in the App and
  // not in the hidden widget.
  w.publish(ClientStatus{});
  w.frame();
  ASSERT_NE(w.find(Widget::TextField, "Chat"), nullptr);
  EXPECT_EQ(w.app().chat_input, "kept");
}

ClientStatus blocked_status(std::vector<core::BlockedEntry> blocked) {
  ClientStatus status;
  status.blocked = std::move(blocked);
  return status;
}

TEST(WindowFrames, RecoveryButtonNeedsASelectionAndTheTickedBoxEveryTime) {
  Window w;
  // Both entries carry index 4 on purpose. The selection stores only the index, so choosing one
  // row marks both.
  w.publish(blocked_status({{4, "Sword", "delivery unconfirmed"}, {4, "Sword copy", "same index"}}));
  w.frame();
  w.frame();
  const ShownItem* section = w.find(Widget::Section, "Parked / uncertain effects");
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->selected);  // open by default with entries
  EXPECT_FALSE(w.find(Widget::Button, "Confirm retry selected effect")->enabled);

  // Ticking the box without a selection does not enable the button, and selecting afterwards
  // unticks it. The risk is thus accepted for the effect that is selected, never ahead of the
  // choice.
  w.click(Widget::Checkbox, "I accept the duplicate delivery risk");
  EXPECT_TRUE(w.app().risk_accepted);
  EXPECT_FALSE(w.find(Widget::Button, "Confirm retry selected effect")->enabled);
  // Selecting clears the box.
  w.click(Widget::Selectable, "#4 Sword");
  EXPECT_EQ(w.app().selected_effect, 4u);
  EXPECT_FALSE(w.app().risk_accepted);
  w.frame();
  EXPECT_FALSE(w.find(Widget::Button, "Confirm retry selected effect")->enabled);
  // Both rows with that index show as selected.
  EXPECT_TRUE(w.find(Widget::Selectable, "#4 Sword")->selected);
  EXPECT_TRUE(w.find(Widget::Selectable, "#4 Sword copy")->selected);

  w.click(Widget::Checkbox, "I accept the duplicate delivery risk");
  ASSERT_TRUE(w.find(Widget::Button, "Confirm retry selected effect")->enabled);
  w.click(Widget::Button, "Confirm retry selected effect");
  EXPECT_THAT(w.worker().drain(), ::testing::ElementsAre(core::WorkerCommand{core::RetryEffect{4}}));
  // A sent retry clears the selection and the box, so another one needs both steps again.
  EXPECT_EQ(w.app().selected_effect, std::nullopt);
  EXPECT_FALSE(w.app().risk_accepted);
}

TEST(WindowFrames, ASelectionLeftOverFromAnEarlierListIsNoLongerAvailable) {
  Window w;
  w.publish(blocked_status({{9, "Lamp", "unconfirmed"}}));
  w.frame();
  w.frame();
  w.click(Widget::Selectable, "#9 Lamp");
  w.publish(blocked_status({}));
  w.frame();
  EXPECT_TRUE(w.shows("None reported"));
  EXPECT_FALSE(w.find(Widget::Button, "Confirm retry selected effect")->enabled);
  // With the box ticked the button can be clicked even though entry 9 has left the list; the App
  // looks the entry up on the click and refuses. Selection and box stay as they were, since
  // nothing was sent.
  w.click(Widget::Checkbox, "I accept the duplicate delivery risk");
  w.click(Widget::Button, "Confirm retry selected effect");
  EXPECT_TRUE(w.shows("This effect is no longer available for recovery."));
  EXPECT_EQ(w.app().selected_effect, 9u);
  EXPECT_TRUE(w.app().risk_accepted);
  EXPECT_THAT(w.worker().drain(), ::testing::IsEmpty());
}

ClientStatus tracker_status() {
  ClientStatus status;
  status.ap = core::ApState::Authenticated;
  status.gameplay_ready = true;
  status.tracker_only = true;
  status.locations = core::LocationProgress{3, 10};
  status.goal = "Reach the summit";
  status.receive_cursor = 12;
  // The summary line shows the first, second and fourth count as queued, completed and parked; the
  // third is unset and does not appear there.
  status.ledger = core::LedgerCounts{1, 2, std::nullopt, 3};
  status.tracker = core::TrackerState{
      {{"Forest", 3, 10, {"Oak", "Elm"}, {"Well"}, std::nullopt}, {"Cave", 0, 4, {}, {}, std::nullopt}},
      {"Lantern is in Cave"},
      2,
      core::HintOffer{core::HintOffer::Available{}}};
  // The blanks around the second "Forest" must not open a group of their own: Elm and Oak are
  // expected together as "Forest (2)". Pit has no region and lands in "Other (1)".
  status.unchecked_locations = {{"Elm", "Forest"}, {"Oak", " Forest "}, {"Pit", std::nullopt}};
  return status;
}

TEST(WindowFrames, TrackerSectionsSummaryAndHintButton) {
  Window w;
  w.publish(tracker_status());
  w.frame();
  // The list's scroll area takes its height from the content of the previous frame. In the first
  // frame that is 0, clamped to 1 pixel, so only the second frame has a usable layout.
  w.frame();
  const ShownItem* bar = w.find(Widget::ProgressBar, "3 / 10");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(w.shows("Received cursor: 12"));
  EXPECT_TRUE(w.shows("Queued: 1 · Completed: 2 · Parked: 3"));
  EXPECT_TRUE(w.shows("Goal: Reach the summit"));
  EXPECT_TRUE(w.shows("3 / 10 checked · 2 in logic · hints used: 2"));
  EXPECT_TRUE(w.shows("hint: Lantern is in Cave"));
  const ShownItem* forest = w.find(Widget::Section, "Forest  3/10  · in logic: 2  quest 1");
  ASSERT_NE(forest, nullptr);
  EXPECT_TRUE(forest->selected);
  EXPECT_TRUE(w.shows("Oak"));
  EXPECT_TRUE(w.shows("Well (quest)"));
  const ShownItem* cave = w.find(Widget::Section, "Cave  0/4");
  ASSERT_NE(cave, nullptr);
  EXPECT_FALSE(cave->selected);
  EXPECT_EQ(w.find(Widget::ScrollArea, "tracker-list")->max_height, 360.0f);
  EXPECT_THAT(w.texts(Widget::Section),
              ::testing::ElementsAre("Forest  3/10  · in logic: 2  quest 1", "Cave  0/4",
                                     "Parked / uncertain effects", "Forest (2)", "Other (1)"));

  // A changed count keeps the region's section as the user left it.
  w.click(Widget::Section, "Forest  3/10  · in logic: 2  quest 1");
  // The section was just closed by the click, and its title now changes from 3/10 to 4/10. It
  // stays closed because its identity is the id given to section(), not the title, and the default
  // state is applied only once.
  ClientStatus more = tracker_status();
  more.tracker->regions[0].checked = 4;
  // Once there is a blocked entry, the height limit of the tracker list is expected to drop from
  // 360 to 160 points.
  more.blocked = {{1, "Sword", "unconfirmed"}};
  w.publish(more);
  w.frame();
  ASSERT_NE(w.find(Widget::Section, "Forest  4/10  · in logic: 2  quest 1"), nullptr);
  EXPECT_FALSE(w.find(Widget::Section, "Forest  4/10  · in logic: 2  quest 1")->selected);
  EXPECT_EQ(w.find(Widget::ScrollArea, "tracker-list")->max_height, 160.0f);

  w.click(Widget::Button, "Reveal a hint");
  EXPECT_THAT(w.worker().drain(),
              ::testing::ElementsAre(core::WorkerCommand{core::TextCommand{"tracker-hint"}}));
  // No status arrives for 4 s, so the tracker counts as out of date. The hint button is greyed out
  // and a click on it queues nothing.
  w.advance(4s);
  w.frame();
  EXPECT_TRUE(w.shows("Last reported tracker state; waiting for a fresh update."));
  EXPECT_FALSE(w.find(Widget::Button, "Reveal a hint")->enabled);
  w.click(Widget::Button, "Reveal a hint");
  EXPECT_THAT(w.worker().drain(), ::testing::IsEmpty());
}

TEST(WindowFrames, ExhaustedHintsOfferTheReportLinkThroughTheOpener) {
  Window w;
  ClientStatus status = tracker_status();
  status.tracker->hint_offer = core::HintOffer{core::HintOffer::Exhausted{"https://example.org/report"}};
  w.publish(status);
  w.frame();
  w.frame();
  w.click(Widget::Link, "No further hints; report this tracker state");
  EXPECT_THAT(w.opened, ::testing::ElementsAre("https://example.org/report"));
  EXPECT_EQ(w.app().action_error, std::nullopt);

  // An address that is neither http nor https is refused before the opener is called: `opened`
  // still holds only the first link.
  status.tracker->hint_offer = core::HintOffer{core::HintOffer::Exhausted{"file:///etc/passwd"}};
  w.publish(status);
  w.frame();
  w.click(Widget::Link, "No further hints; report this tracker state");
  EXPECT_EQ(w.opened.size(), 1u);
  EXPECT_TRUE(w.shows("Only web addresses (http or https) can be opened."));

  // Without tracker_only there is neither button nor link.
  status.tracker_only = false;
  w.publish(status);
  w.frame();
  EXPECT_EQ(w.find(Widget::Link, "No further hints; report this tracker state"), nullptr);
}

TEST(WindowFrames, ActivityLogShowsEveryLineInOrderAndFollowsNewLinesAtTheBottom) {
  // Lines out of view are not recorded by selectable_text_line. At 20000 pixels each of the 500
  // lines has up to 40, so all of them appear in a single frame.
  Window w(ImVec2(860, 20000));  // tall enough that every line is laid out
  ClientStatus status;
  for (std::uint64_t i = 1; i <= 500; ++i)
    status.activity.push_back(
        core::ActivityEntry{i, i % 2 ? core::ActivityKind::Command : core::ActivityKind::Message,
                            "line " + std::to_string(i), 0, std::nullopt});
  w.publish(status);
  w.frame();
  std::vector<std::string> lines;
  for (const auto& item : w.shown)
    if ((item.widget == Widget::Label || item.widget == Widget::MonoLabel) &&
        item.text.rfind("line ", 0) != 0 && item.text.find("line ") != std::string::npos)
      lines.push_back(item.text);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "> line 1");
  EXPECT_EQ(lines[1], " line 2");
  EXPECT_EQ(lines.back(), " line 500");
  EXPECT_EQ(w.find(Widget::MonoLabel, "> line 1")->colour, (Rgba{138, 134, 128, 255}));
}

TEST(WindowFrames, ActivityLogStaysAtTheBottomWhileLinesArrive) {
  Window w;
  ClientStatus status;
  // Appends to the same status, and publish() takes a copy, so each published log contains all
  // earlier lines plus the new ones.
  auto add_lines = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i <= to; ++i)
      status.activity.push_back(
          core::ActivityEntry{i, core::ActivityKind::Message, "entry " + std::to_string(i), 0, std::nullopt});
  };
  add_lines(1, 200);
  w.publish(status);
  // Following the end takes more than one frame: end_scroll_area asks for the scroll while the
  // lines are being laid out, and ImGui applies it when the next frame begins.
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_TRUE(w.shows(" entry 200"));
  EXPECT_FALSE(w.shows(" entry 1"));
  add_lines(201, 230);
  w.publish(status);
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_TRUE(w.shows(" entry 230"));

  // Scrolled up by the user, the view stays where it is while lines arrive.
  ImGuiIO& io = ImGui::GetIO();
  const ShownItem* line = w.find(Widget::Label, " entry 230");
  // ImGui sends the wheel to the window under the mouse, so the pointer must be over the log.
  // Scrolling up means the area is no longer at its end when the next lines arrive, and
  // end_scroll_area then leaves the position alone.
  io.MousePos = ImVec2((line->x0 + line->x1) / 2, line->y0);
  w.frame();
  io.MouseWheel = 5;
  w.frame();
  io.MouseWheel = 0;
  w.frame();
  EXPECT_FALSE(w.shows(" entry 230"));
  add_lines(231, 240);
  w.publish(status);
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_FALSE(w.shows(" entry 240"));
}

TEST(WindowFonts, EveryStyleHasTheGlyphsOfTheWindowsTextsAndOfNonLatinNames) {
  Window w;
  const Fonts& f = fonts();
  // Middle dot, ellipsis, black diamond, arrows and bars of the log, Latin, Greek and Cyrillic names.
  const ImWchar needed[] = {0x00B7, 0x2026, 0x25C6, '>', '|', 0x00E9, 0x0151, 0x03A9, 0x0416, 0x0401, 0xFFFD};
  for (ImFont* font : {f.body, f.heading, f.small, f.mono}) {
    ASSERT_NE(font, nullptr);
    // FindGlyphNoFallback returns null for a missing character, where FindGlyph would hand back
    // the replacement glyph and hide the gap.
    for (ImWchar c : needed) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
}

TEST(WindowFonts, ChineseJapaneseAndKoreanNamesGetTheirGlyphsOnceShown) {
  Window w;
  // A Japanese slot name, a Korean player's name in the log, a Chinese seed name.
  const std::string japanese = "モス森";
  const std::string korean = "이끼";
  const std::string chinese = "苔藓池";
  // The code points of the eight characters in the three names, in order. They must be absent at
  // first, which shows that the later frames added them.
  const ImWchar glyphs[] = {0x30E2, 0x30B9, 0x68EE, 0xC774, 0xB07C, 0x82D4, 0x85D3, 0x6C60};
  for (ImWchar c : glyphs) EXPECT_EQ(fonts().body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  ClientStatus status;
  status.ap = core::ApState::Authenticated;
  status.delivery = core::DeliveryState::Ready;
  status.slot = japanese;
  status.activity.push_back(core::ActivityEntry{1, core::ActivityKind::ReceivedItem,
                                                "#0 Lantern from " + korean, 0, core::ItemClass::Useful});
  status.seed = chinese;
  w.publish(status);
  // The first frame meets the names and notes their characters; the second adds the glyphs before
  // it draws. All four fonts are expected to have them, whichever style showed the name.
  w.frame();
  w.frame();
  const Fonts& f = fonts();
  for (ImFont* font : {f.body, f.heading, f.small, f.mono}) {
    for (ImWchar c : glyphs) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
  // The scripts DejaVu draws are still drawn by it.
  EXPECT_NE(f.body->FindGlyphNoFallback(0x0416), nullptr);
}

TEST(WindowClose, DroppingTheAppSendsShutdownAndAFullChannelStillClosesTheWorkersEnd) {
  {
    Window w;
    w.frame();
    w.close();
    EXPECT_THAT(w.worker().drain(), ::testing::ElementsAre(core::WorkerCommand{core::Shutdown{}}));
    // After the drain this tells a closed channel from one that is merely empty.
    EXPECT_TRUE(std::holds_alternative<core::ChannelClosed>(w.worker().commands.try_receive()));
  }
  {
    Window w;
    // With the channel full there is no room for Shutdown, so it is absent from the queued
    // commands. The worker then learns of the end only from the closed channel, once it has taken
    // everything that was queued.
    for (std::size_t i = 0; i < core::command_capacity; ++i)
      w.app().submit(core::WorkerCommand{core::Disconnect{}});
    w.close();
    const auto queued = w.worker().drain();
    EXPECT_EQ(queued.size(), core::command_capacity);
    EXPECT_TRUE(std::none_of(queued.begin(), queued.end(),
                             [](const auto& c) { return std::holds_alternative<core::Shutdown>(c); }));
    EXPECT_TRUE(std::holds_alternative<core::ChannelClosed>(w.worker().commands.try_receive()));
  }
}

}  // namespace
}  // namespace dovemark::gui
