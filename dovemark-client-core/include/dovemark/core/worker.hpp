#pragma once
// The worker thread and the two objects it shares with the main thread: the bounded command channel
// (main thread to worker) and the status slot (worker to main thread, newest status only).
//
// The loop is game-independent: the edition supplies its context (a WorkerContext<Adapter>, or a type
// derived from one that adds the edition's own state) and two callables,
//   step(Context&) -> ClientStatus
//   handle(Context&, WorkerCommand) -> std::expected<void, std::string>
// which the loop calls for each idle cycle and for each command but Shutdown.

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "dovemark/core/activity.hpp"
#include "dovemark/core/channel.hpp"
#include "dovemark/core/detail/worker.hpp"
#include "dovemark/core/session.hpp"
#include "dovemark/core/session_settings.hpp"
#include "dovemark/core/status.hpp"

namespace dovemark::core {

struct ConnectServer {
  std::string address;
  std::string slot;
  std::optional<std::string> password;  // absent when the form's password field is empty
  friend bool operator==(const ConnectServer&, const ConnectServer&) = default;
};
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct TextCommand {
  std::string text;
  friend bool operator==(const TextCommand&, const TextCommand&) = default;
};
struct RetryEffect {
  std::uint64_t effect_id = 0;
  friend bool operator==(const RetryEffect&, const RetryEffect&) = default;
};
struct OpenSessionFolder {
  friend bool operator==(const OpenSessionFolder&, const OpenSessionFolder&) = default;
};
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};

using WorkerCommand =
    std::variant<ConnectServer, Disconnect, TextCommand, RetryEffect, OpenSessionFolder, Shutdown>;

inline constexpr std::size_t command_capacity = 32;
inline constexpr std::chrono::milliseconds worker_idle_sleep{50};

using CommandSender = Sender<WorkerCommand>;
using CommandReceiver = Receiver<WorkerCommand>;
using CommandSendError = SendError<WorkerCommand>;

// The newest published status not yet taken.
class StatusSlot {
 public:
  void publish(ClientStatus status);
  std::optional<ClientStatus> take();

 private:
  std::mutex mutex_;
  std::optional<ClientStatus> status_;
};

void publish_status(StatusSlot& slot, ClientStatus status);
std::optional<ClientStatus> take_status(StatusSlot& slot);

struct WorkerHandle {
  CommandSender commands;
  std::shared_ptr<StatusSlot> status;
};

// Never blocks; on failure the command comes back inside the error.
std::expected<void, CommandSendError> try_send_command(WorkerHandle& handle, WorkerCommand command);

std::tuple<CommandSender, CommandReceiver, std::shared_ptr<StatusSlot>> new_worker_channels(
    std::size_t capacity);

// The worker's whole state; moved into the worker thread, touched only there afterwards.
template <class Adapter>
struct WorkerContext {
  // The session is made with the current instant and its first connection (which does no I/O until
  // the first step).
  WorkerContext() : WorkerContext(SessionSettings{}) {}
  explicit WorkerContext(SessionSettings settings, Adapter edition = Adapter{},
                         SessionClock::time_point now = SessionClock::now())
      : io(std::make_unique<boost::asio::io_context>()),
        session(std::move(settings), now, *io),
        adapter(std::move(edition)) {}
  WorkerContext(WorkerContext&&) noexcept = default;
  // Assigning would drop the old io_context before the old session's sockets.
  WorkerContext& operator=(WorkerContext&&) = delete;

  // The session's connections run on this context. It is declared first so that it is destroyed
  // last, after every socket made on it.
  std::unique_ptr<boost::asio::io_context> io;
  ApSession session;
  Adapter adapter;
  ClientStatus status{};
  std::uint64_t activity_capacity = 500;
  std::uint64_t next_sequence = 1;

  void log_activity(ActivityKind kind, std::string text, std::optional<ItemClass> item_class = std::nullopt) {
    log_activity_line(status.activity, next_sequence, activity_capacity, kind, std::move(text), item_class);
  }
};

template <class Step, class Context>
concept WorkerStep = requires(Step& step, Context& context) {
  { step(context) } -> std::convertible_to<ClientStatus>;
};

template <class Handler, class Context>
concept WorkerCommandHandler = requires(Handler& handle, Context& context, WorkerCommand command) {
  { handle(context, std::move(command)) } -> std::convertible_to<std::expected<void, std::string>>;
};

// The body of the worker thread: drain queued commands, otherwise step, publish and sleep; ends on
// Shutdown or when every sender is gone.
template <class Context, WorkerStep<Context> Step, WorkerCommandHandler<Context> Handler>
void worker_loop(Context context, CommandReceiver receiver, std::shared_ptr<StatusSlot> slot, Step& step,
                 Handler& handle, std::chrono::milliseconds idle_sleep = worker_idle_sleep) {
  {
    std::optional<std::string> last_action_error;
    for (;;) {
      auto received = receiver.try_receive();
      if (auto* command = std::get_if<WorkerCommand>(&received)) {
        if (std::holds_alternative<Shutdown>(*command)) break;
        std::expected<void, std::string> result = handle(context, std::move(*command));
        if (result) {
          last_action_error.reset();
        } else {
          last_action_error = std::move(result.error());
        }
        continue;
      }
      if (std::holds_alternative<ChannelClosed>(received)) break;

      ClientStatus published = step(context);
      // Only the published copy carries the refusal; the context keeps the step's own detail.
      if (last_action_error)
        published.delivery_detail = fmt::format("Action refused: {}", *last_action_error);
      publish_status(*slot, std::move(published));
      std::this_thread::sleep_for(idle_sleep);
    }
  }
  slot.reset();
  receiver.close();
  // The context (session, bridge streams, status) goes when this function returns.
}

enum class WorkerOutcome { Finished, Panicked };

// The join handle of the worker thread. A worker that ended by an uncaught exception joins as
// Panicked. Dropping the handle without joining leaves the thread to finish on its own.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(std::thread thread, std::shared_ptr<detail::WorkerEnd> end) noexcept
      : thread_(std::move(thread)), end_(std::move(end)) {}
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(other.thread_);
      end_ = std::move(other.end_);
    }
    return *this;
  }
  ~WorkerThread() {
    if (thread_.joinable()) thread_.detach();
  }

  bool joinable() const noexcept { return thread_.joinable(); }
  WorkerOutcome join() {
    if (thread_.joinable()) thread_.join();
    return outcome();
  }
  // Joins when the thread ends within `timeout`; absent when it is still running (a step blocked on
  // a peer that stopped answering), in which case the handle stays joinable.
  std::optional<WorkerOutcome> join_for(std::chrono::milliseconds timeout) {
    if (end_) {
      std::unique_lock lock(end_->mutex);
      if (!end_->ended_cv.wait_for(lock, timeout, [&] { return end_->ended; })) return std::nullopt;
    }
    return join();
  }

 private:
  WorkerOutcome outcome() const {
    if (!end_) return WorkerOutcome::Finished;
    std::lock_guard lock(end_->mutex);
    return end_->panicked ? WorkerOutcome::Panicked : WorkerOutcome::Finished;
  }

  std::thread thread_;
  std::shared_ptr<detail::WorkerEnd> end_;
};

struct SpawnedWorker {
  WorkerHandle handle;
  WorkerThread thread;
};

// Starts the worker thread with a channel of capacity 32 and a fresh slot. Fails with
// "failed to spawn thread: {}" when the system cannot create the thread.
template <class Context, WorkerStep<Context> Step, WorkerCommandHandler<Context> Handler>
std::expected<SpawnedWorker, std::string> spawn_worker(Context context, Step step, Handler handle) {
  auto [sender, receiver, slot] = new_worker_channels(command_capacity);
  auto end = std::make_shared<detail::WorkerEnd>();
  try {
    std::thread thread([context = std::move(context), receiver = std::move(receiver), worker_slot = slot,
                        step = std::move(step), handle = std::move(handle), end]() mutable {
      bool panicked = false;
      try {
        worker_loop(std::move(context), std::move(receiver), std::move(worker_slot), step, handle);
      } catch (...) {
        panicked = true;
      }
      end->finish(panicked);
    });
    return SpawnedWorker{WorkerHandle{std::move(sender), std::move(slot)},
                         WorkerThread(std::move(thread), end)};
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("failed to spawn thread: {}", e.what()));
  }
}

}  // namespace dovemark::core
