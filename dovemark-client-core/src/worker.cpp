/*
 * Carries commands to a worker through a bounded channel and statuses back through one
 * mutex-guarded slot. The slot is no queue: a newer status replaces an unread one, and taking it
 * empties the slot.
 */
#include "dovemark/core/worker.hpp"

namespace dovemark::core {

void StatusSlot::publish(ClientStatus status) {
  std::lock_guard lock(mutex_);
  // The replaced record is dropped under the lock, so the reader never sees a half-replaced slot.
  status_ = std::move(status);
}

std::optional<ClientStatus> StatusSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<ClientStatus> taken = std::move(status_);
  // Moving from an optional leaves it engaged, so without this reset the next take would return a
  // moved-from status.
  status_.reset();
  return taken;
}

void publish_status(StatusSlot& slot, ClientStatus status) {
  slot.publish(std::move(status));
}

std::optional<ClientStatus> take_status(StatusSlot& slot) {
  return slot.take();
}

std::expected<void, CommandSendError> try_send_command(WorkerHandle& handle, WorkerCommand command) {
  return handle.commands.try_send(std::move(command));
}

std::tuple<CommandSender, CommandReceiver, std::shared_ptr<StatusSlot>> new_worker_channels(
    std::size_t capacity) {
  auto [sender, receiver] = bounded_channel<WorkerCommand>(capacity);
  return {std::move(sender), std::move(receiver), std::make_shared<StatusSlot>()};
}

}  // namespace dovemark::core
