// A value behind its own mutual-exclusion lock. Every read and write of the value goes through
// the lock; `with` holds it for the length of one call, never longer.
#pragma once

#include <mutex>
#include <utility>

namespace qz {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  // Moves the value out of `other` under its lock; for building and registering the record
  // that holds it, before other threads can see either.
  Locked(Locked&& other) : value_(other.take()) {}
  Locked& operator=(Locked&&) = delete;

  // Calls `fn(value)` while holding the lock and gives back what it returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

  // A copy of the value.
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  // Replaces the value; the old one is released after the lock is let go.
  void set(T value) {
    std::unique_lock lock(mu_);
    std::swap(value_, value);
    lock.unlock();
  }
  // Takes the value out, leaving a value-initialised T.
  T take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace qz
