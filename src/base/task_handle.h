// The handle of one coroutine task of the runtime (`Runtime::spawn_async`, base/runtime.h): it
// cancels the task, and tells whether it has ended. Copies refer to the same task; a handle may
// outlive its task and its runtime. Kept apart from runtime.h so that holders of a handle need
// not see the runtime.
#pragma once

#include <memory>

namespace qz {

namespace detail {
struct AsyncTask;
}  // namespace detail

class TaskHandle {
 public:
  // Asks the task to stop; it stops at its current or next wait. Calling it again, or after the
  // task has ended, does nothing.
  void cancel() const;
  // Whether the task has ended, by returning, by an exception or by cancellation.
  bool finished() const { return task_.expired(); }

 private:
  friend class Runtime;
  explicit TaskHandle(std::weak_ptr<detail::AsyncTask> task) : task_(std::move(task)) {}
  // Held strongly only by the runtime while the task runs.
  std::weak_ptr<detail::AsyncTask> task_;
};

}  // namespace qz
