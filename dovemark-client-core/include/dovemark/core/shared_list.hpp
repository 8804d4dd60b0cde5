#pragma once
// A list that copies by sharing: the status record is copied for every publish, and a long list that
// did not change (the unchecked locations of a large game, the activity log) is then shared by the
// worker's record and every published one instead of copied element by element. It reads as its
// const container (a std::vector unless named); a change copies the elements first when anyone else
// still shares them.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace dovemark::core {

template <class T, class Container = std::vector<T>>
class SharedList {
 public:
  using value_type = T;
  using container_type = Container;
  using const_iterator = typename Container::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  SharedList() = default;
  SharedList(Container items)  // NOLINT(google-explicit-constructor): reads as the container it holds
      : items_(items.empty() ? nullptr : std::make_shared<Container>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(Container(items)) {}

  const Container& items() const noexcept { return items_ ? *items_ : none(); }
  operator const Container&() const noexcept { return items(); }  // NOLINT(google-explicit-constructor)

  const_iterator begin() const noexcept { return items().begin(); }
  const_iterator end() const noexcept { return items().end(); }
  std::size_t size() const noexcept { return items_ ? items_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::size_t i) const noexcept { return (*items_)[i]; }
  const T& front() const noexcept { return items_->front(); }
  const T& back() const noexcept { return items_->back(); }

  void push_back(T item) { own().push_back(std::move(item)); }
  void clear() noexcept { items_.reset(); }
  // The elements for changing in place, this list's own from now on.
  Container& edit() { return own(); }

  // Whether both hold the very same elements (not merely equal ones): a cheap test for "unchanged".
  bool shares(const SharedList& other) const noexcept { return items_ == other.items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.items() == b.items();
  }
  friend bool operator==(const SharedList& a, const Container& b) { return a.items() == b; }

 private:
  static const Container& none() noexcept {
    static const Container none;
    return none;
  }
  // The elements for changing: copied first when another list still shares them.
  Container& own() {
    if (!items_) {
      items_ = std::make_shared<Container>();
    } else if (items_.use_count() != 1) {
      items_ = std::make_shared<Container>(*items_);
    } else {
      // The count is read relaxed; the fence orders this change after the last other holder's reads,
      // which ended with its release of the count.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *items_;
  }

  // Never changed while shared.
  std::shared_ptr<Container> items_;
};

}  // namespace dovemark::core
