#pragma once
// A bounded first-in-first-out channel between threads: many senders, one receiver, no blocking on
// either side. Sending on a full or closed channel fails at once and gives the value back; the
// channel closes when every sender is gone (once the queue is drained) or when the receiver is gone.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

namespace dovemark::core {

template <class T>
struct SendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;  // the value that was not sent

  std::string_view message() const noexcept {
    return kind == Kind::Full ? "sending on a full channel" : "sending on a closed channel";
  }
};

// What a receive that does not wait can find.
struct ChannelEmpty {};
struct ChannelClosed {};

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) noexcept : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  std::expected<void, SendError<T>> try_send(T value) {
    if (!state_) return std::unexpected(SendError<T>{SendError<T>::Kind::Closed, std::move(value)});
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) {
      return std::unexpected(SendError<T>{SendError<T>::Kind::Closed, std::move(value)});
    }
    if (state_->queue.size() >= state_->capacity) {
      return std::unexpected(SendError<T>{SendError<T>::Kind::Full, std::move(value)});
    }
    state_->queue.push_back(std::move(value));
    return {};
  }

  // Lets go of the channel; once every sender has, the receiver sees it closed after the queue.
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) noexcept : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  std::variant<T, ChannelEmpty, ChannelClosed> try_receive() {
    if (!state_) return ChannelClosed{};
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    if (state_->senders == 0) return ChannelClosed{};
    return ChannelEmpty{};
  }

  // Lets go of the channel: later sends fail as closed and whatever is queued is dropped.
  void close() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace dovemark::core
