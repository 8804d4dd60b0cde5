#pragma once
// The end-of-thread record that WorkerThread waits on; not for use outside worker.hpp.

#include <condition_variable>
#include <mutex>

namespace dovemark::core::detail {

// How the worker thread ended, set as its very last act so that a waiting main thread can tell a
// worker that is about to end from one that is stuck.
struct WorkerEnd {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool panicked = false;

  void finish(bool by_panic) {
    std::lock_guard lock(mutex);
    panicked = by_panic;
    ended = true;
    ended_cv.notify_all();
  }
};

}  // namespace dovemark::core::detail
