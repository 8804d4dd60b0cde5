#pragma once
// A one-shot reply slot: a single-use channel between the dispatch, which fills it when the server's
// answer arrives, and the one requester that waits for it. It holds at most one reply, the answer or
// a ClientError. The requester polls without blocking; the two ends may live on different threads.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "archipelago/error.hpp"

namespace archipelago {

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot();

namespace detail {
template <class T>
struct ReplyState {
  std::mutex mutex;
  std::optional<std::expected<T, ClientError>> reply;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// What a poll of the receiving end found.
namespace reply {
// No reply yet.
struct Pending {};
// The sending end is gone without a reply (the client was dropped), or the reply was already taken.
struct Cancelled {};
}  // namespace reply

template <class T>
using ReplyPoll = std::variant<reply::Pending, std::expected<T, ClientError>, reply::Cancelled>;

// The dispatch's end. Dropping it without a reply cancels the slot.
template <class T>
class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplySender() { release(); }

  // Fills the slot; a reply to a requester that has gone is dropped. A sender delivers once.
  void deliver(std::expected<T, ClientError> reply) && {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_gone) state_->reply.emplace(std::move(reply));
      state_->sender_gone = true;
    }
    state_.reset();
  }

 private:
  friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot<T>();
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  void release() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

// The requester's end.
template <class T>
class ReplyReceiver {
 public:
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplyReceiver() { release(); }

  // Takes the reply when it is there; after that every poll is Cancelled.
  ReplyPoll<T> poll() {
    if (!state_) return reply::Cancelled{};
    std::unique_lock lock(state_->mutex);
    if (state_->reply) {
      std::expected<T, ClientError> reply = std::move(*state_->reply);
      state_->reply.reset();
      state_->receiver_gone = true;
      lock.unlock();
      state_.reset();
      return reply;
    }
    if (state_->sender_gone) {
      lock.unlock();
      state_.reset();
      return reply::Cancelled{};
    }
    return reply::Pending{};
  }

 private:
  friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot<T>();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  void release() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->reply.reset();
  }

  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace archipelago
