/*
 * Tests the worker from its parts up to its thread. Commands travel to it through a bounded queue
 * that refuses instead of waiting, and statuses come back through a slot that holds one at a time.
 * Between them, worker_loop handles the queued commands, runs a step and publishes the status that
 * step returns. The loop tests call it on the test's own thread with a zero wait, so the order of
 * events is exact; the spawn tests use a real thread and have to poll or join.
 */
#include "dovemark/core/worker.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dovemark::core {
namespace {

// A worker adapter that records what the loop asked of it.
struct Probe {
  int steps = 0;
  std::vector<std::string> handled;
};
using Context = WorkerContext<Probe>;

// A command without text is named by its position in the variant, so OpenSessionFolder appears as
// "#4" below. Reordering the alternatives of WorkerCommand changes these names.
std::string text_of(const WorkerCommand& command) {
  if (auto* text = std::get_if<TextCommand>(&command)) return text->text;
  return "#" + std::to_string(command.index());
}

// Handles every command, refusing text commands that start with "bad".
struct RecordingHandler {
  std::expected<void, std::string> operator()(Context& context, WorkerCommand command) {
    std::string text = text_of(command);
    // Noted before the refusal check, so refused commands appear in the list as well.
    context.adapter.handled.push_back(text);
    if (text.starts_with("bad")) return std::unexpected("refused " + text);
    return {};
  }
};

ClientStatus default_step(Context& context) {
  ++context.adapter.steps;
  StatusUpdateRecord record;
  // Each step sets the detail afresh through apply_status_update. A refusal text in a later status
  // must therefore have been put there by the loop, as it cannot be left over from an earlier one.
  record.delivery_detail = "from step";
  return apply_status_update(context.status, std::move(record));
}

TEST(CommandChannel, FullAfterCapacityAndGivesTheCommandBack) {
  auto [sender, receiver, slot] = new_worker_channels(command_capacity);
  // The receiver stays in scope for the whole test; with it gone, the sends would fail as Closed
  // and not as Full.
  WorkerHandle handle{std::move(sender), slot};
  for (std::size_t i = 0; i < command_capacity; ++i) ASSERT_TRUE(try_send_command(handle, TextCommand{"x"}));
  auto full = try_send_command(handle, TextCommand{"33rd"});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, CommandSendError::Kind::Full);
  EXPECT_EQ(full.error().message(), "sending on a full channel");
  // The refused command comes back inside the error, so a caller that moved it in has not lost it.
  EXPECT_EQ(full.error().value, WorkerCommand{TextCommand{"33rd"}});

  // Taking one makes room for exactly one more.
  ASSERT_TRUE(std::holds_alternative<WorkerCommand>(receiver.try_receive()));
  EXPECT_TRUE(try_send_command(handle, TextCommand{"again"}));
  EXPECT_FALSE(try_send_command(handle, TextCommand{"again"}));
}

TEST(CommandChannel, ClosedWhenTheReceiverIsGone) {
  auto [sender, receiver, slot] = new_worker_channels(command_capacity);
  WorkerHandle handle{std::move(sender), slot};
  receiver.close();
  auto closed = try_send_command(handle, Disconnect{});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, CommandSendError::Kind::Closed);
  EXPECT_EQ(closed.error().message(), "sending on a closed channel");
  EXPECT_EQ(closed.error().value, WorkerCommand{Disconnect{}});
}

TEST(CommandChannel, ReceiverSeesClosedOnlyAfterTheQueueOfTheLastSender) {
  auto [sender, receiver] = bounded_channel<int>(4);
  auto copy = sender;
  ASSERT_TRUE(sender.try_send(1));
  // This gives up one of two senders. The channel stays open for the copy, whose send on the next
  // line still succeeds.
  sender.release();
  ASSERT_TRUE(copy.try_send(2));
  { auto gone = std::move(copy); }
  // Both values were queued before the last sender went away and are delivered first, in the order
  // sent. Closed is reported once the queue is empty and no sender is left.
  EXPECT_EQ(std::get<int>(receiver.try_receive()), 1);
  EXPECT_EQ(std::get<int>(receiver.try_receive()), 2);
  EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.try_receive()));
}

ClientStatus with_revision(std::uint64_t revision) {
  ClientStatus status;
  status.revision = revision;
  return status;
}

TEST(StatusSlot, KeepsOnlyTheNewestUntilTaken) {
  StatusSlot slot;
  EXPECT_FALSE(take_status(slot));
  EXPECT_FALSE(take_status(slot));
  // Nobody takes the first status before the second arrives, so revision 1 is overwritten. The
  // take then empties the slot.
  publish_status(slot, with_revision(1));
  publish_status(slot, with_revision(2));
  auto taken = take_status(slot);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->revision, 2u);
  EXPECT_FALSE(take_status(slot));
}

TEST(WorkerLoop, ShutdownBehindCommandsEndsAfterThemWithoutAStep) {
  auto [sender, receiver, slot] = new_worker_channels(command_capacity);
  ASSERT_TRUE(sender.try_send(TextCommand{"a"}));
  ASSERT_TRUE(sender.try_send(TextCommand{"bad b"}));
  ASSERT_TRUE(sender.try_send(Shutdown{}));
  // Queued behind the Shutdown, so the loop ends before reaching it.
  ASSERT_TRUE(sender.try_send(TextCommand{"never"}));
  Probe seen;
  auto step = [&](Context& c) {
    seen = c.adapter;
    return default_step(c);
  };
  // The handler copies its view out, since the context is gone when the loop returns.
  auto handler = [&](Context& c, WorkerCommand command) {
    auto result = RecordingHandler{}(c, std::move(command));
    seen = c.adapter;
    return result;
  };
  worker_loop(Context{}, std::move(receiver), slot, step, handler, std::chrono::milliseconds(0));
  EXPECT_EQ(seen.handled, (std::vector<std::string>{"a", "bad b"}));
  // The loop works through the waiting commands before its first step. As the Shutdown is among
  // them, no step runs and nothing is published.
  EXPECT_EQ(seen.steps, 0);
  EXPECT_FALSE(take_status(*slot));
  // The receiver is gone with the loop.
  EXPECT_EQ(sender.try_send(Disconnect{}).error().kind, CommandSendError::Kind::Closed);
}

TEST(WorkerLoop, DroppedSendersEndTheLoopAfterTheQueuedCommands) {
  auto [sender, receiver, slot] = new_worker_channels(command_capacity);
  ASSERT_TRUE(sender.try_send(TextCommand{"a"}));
  ASSERT_TRUE(sender.try_send(OpenSessionFolder{}));
  // The test's only sender goes away here. No Shutdown was queued, so the closed channel is what
  // ends the loop, after both commands are handled.
  sender.release();
  std::vector<std::string> handled;
  int steps = 0;
  auto step = [&](Context& c) {
    ++steps;
    return default_step(c);
  };
  auto handler = [&](Context&, WorkerCommand command) -> std::expected<void, std::string> {
    handled.push_back(text_of(command));
    return {};
  };
  worker_loop(Context{}, std::move(receiver), slot, step, handler, std::chrono::milliseconds(0));
  EXPECT_EQ(handled, (std::vector<std::string>{"a", "#4"}));
  EXPECT_EQ(steps, 0);
}

// Drives the loop from inside the step: each step sees what the previous one published, then queues
// the commands of its turn. Everything happens on this thread, so the order is exact.
TEST(WorkerLoop, RefusalShowsInEveryStatusUntilACommandSucceeds) {
  auto [sender, receiver, slot] = new_worker_channels(command_capacity);
  std::vector<std::vector<WorkerCommand>> turns = {
      {TextCommand{"bad one"}},
      {},
      {TextCommand{"bad two"}},
      {TextCommand{"good"}, TextCommand{"also good"}},
      {Shutdown{}},
  };
  std::vector<std::optional<std::string>> details;
  std::vector<std::vector<std::string>> handled_before_step;
  // The step owns a copy of the sender, which keeps the channel open after the original is
  // released below. The loop thus ends through the Shutdown of the fifth turn and not through a
  // closed channel.
  auto step = [&, slot = slot, sender = sender](Context& c) mutable {
    // The first step finds the slot empty, so five steps collect four details; the fifth status is
    // taken after the loop.
    if (auto previous = take_status(*slot)) details.push_back(previous->delivery_detail);
    handled_before_step.push_back(c.adapter.handled);
    auto status = default_step(c);
    // default_step has already raised the counter, so step 1 queues turns[0]. A sixth step would
    // make at() throw instead of reading past the end.
    for (auto& command : turns.at(static_cast<std::size_t>(c.adapter.steps - 1))) {
      EXPECT_TRUE(sender.try_send(std::move(command)));
    }
    return status;
  };
  RecordingHandler handler;
  sender.release();
  worker_loop(Context{}, std::move(receiver), slot, step, handler, std::chrono::milliseconds(0));

  // "bad one" is queued during step 1, so step 2 is the first to show its refusal. Turn 2 queues
  // nothing and step 3 repeats the text. "bad two" then replaces it for step 4, and the two good
  // commands clear it for step 5.
  EXPECT_EQ(details, (std::vector<std::optional<std::string>>{
                         "from step",
                         "Action refused: refused bad one",
                         "Action refused: refused bad one",
                         "Action refused: refused bad two",
                     }));
  // Both commands queued during step 4 were handled before step 5.
  ASSERT_EQ(handled_before_step.size(), 5u);
  EXPECT_EQ(handled_before_step[4], (std::vector<std::string>{"bad one", "bad two", "good", "also good"}));
  // The last status published (by step 5) follows the successful command.
  auto last = take_status(*slot);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->delivery_detail, "from step");
}

TEST(SpawnWorker, StatusOutlivesTheWorkerAndSendsFailClosedAfterwards) {
  auto step = [](Context& c) { return default_step(c); };
  auto spawned = spawn_worker(Context{}, step, RecordingHandler{});
  ASSERT_TRUE(spawned);
  auto& [handle, thread] = *spawned;
  // Wait for a first status without taking it, then stop the worker.
  while (true) {
    if (auto s = take_status(*handle.status)) {
      // Looking meant taking, so the status is put back for the check at the end. Should the
      // worker have published a newer one in between, this older one replaces it, which makes no
      // difference here.
      publish_status(*handle.status, std::move(*s));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(try_send_command(handle, Shutdown{}));
  EXPECT_EQ(thread.join(), WorkerOutcome::Finished);
  // join() has returned, so the loop and its receiver are gone, and the error is Closed rather
  // than Full.
  auto closed = try_send_command(handle, TextCommand{"late"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, CommandSendError::Kind::Closed);
  // The handle still holds the slot after the thread has ended. The one status left in it can be
  // taken once.
  EXPECT_TRUE(take_status(*handle.status));
  EXPECT_FALSE(take_status(*handle.status));
}

TEST(SpawnWorker, UncaughtExceptionJoinsAsPanicked) {
  // An exception leaving a thread's function would end the whole process. Here it has to be caught
  // on the worker thread and reported through join().
  auto step = [](Context&) -> ClientStatus { throw std::runtime_error("boom"); };
  auto spawned = spawn_worker(Context{}, step, RecordingHandler{});
  ASSERT_TRUE(spawned);
  EXPECT_EQ(spawned->thread.join(), WorkerOutcome::Panicked);
  EXPECT_EQ(try_send_command(spawned->handle, Shutdown{}).error().kind, CommandSendError::Kind::Closed);
  // The slot stays usable.
  publish_status(*spawned->handle.status, ClientStatus{});
  EXPECT_TRUE(take_status(*spawned->handle.status));
}

}  // namespace
}  // namespace dovemark::core

namespace dovemark::core {
namespace {

TEST(SpawnWorker, BoundedJoinGivesUpOnABlockedStepAndJoinsOnceItEnds) {
  // The step blocks until the test opens the gate, as a step does on a peer that stops answering.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  // The step holds its own reference, so the mutex and condition variable outlive this function if
  // the test returns early while the worker is still waiting.
  auto gate = std::make_shared<Gate>();
  auto step = [gate](Context& c) {
    std::unique_lock lock(gate->mutex);
    // The condition is checked before sleeping and after each wake-up, so a gate that is already
    // open or a spurious wake-up does no harm.
    gate->cv.wait(lock, [&] { return gate->open; });
    return default_step(c);
  };
  auto spawned = spawn_worker(Context{}, step, RecordingHandler{});
  ASSERT_TRUE(spawned);
  // Without a Shutdown the worker cannot end, blocked or not.
  EXPECT_EQ(spawned->thread.join_for(std::chrono::milliseconds(50)), std::nullopt);
  // A timed-out join_for leaves the thread attached, so it can be joined again later.
  EXPECT_TRUE(spawned->thread.joinable());
  // Queued while the step is still blocked, so the loop finds it once that step returns.
  ASSERT_TRUE(try_send_command(spawned->handle, Shutdown{}));
  {
    // The flag changes under the mutex. Otherwise the notification could fall between the step's
    // check and its sleep, and be missed.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_EQ(spawned->thread.join_for(std::chrono::seconds(30)), WorkerOutcome::Finished);
  EXPECT_FALSE(spawned->thread.joinable());
}

}  // namespace
}  // namespace dovemark::core
