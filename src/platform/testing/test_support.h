// For tests of the single instance and its neighbours: the probe program, an environment
// variable set for one scope, and an inbox that collects what a primary instance receives.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_message.h"

namespace qz::platform::testing {

// The stand-in for a launcher start (testing/second_start_probe.cpp).
inline std::string probe_path() {
  return QZ_BINARY_DIR "/qz_second_start_probe";
}

// This process's environment with `overrides` ("NAME=value") in place of the same names.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = ::environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || o.starts_with(name);
    if (!replaced)
      out.push_back(std::move(entry));
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// Sets (or, with nullopt, unsets) an environment variable until the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name))
      old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_.c_str(), v->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Collects items from any thread; a test waits for them. The wait is bounded only so that a
// broken build fails instead of hanging; it is no measure of speed.
template <typename T>
class Inbox {
 public:
  void put(T item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  // Waits until `n` items have come (up to 20 s); gives all that came.
  std::vector<T> wait_for(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() >= n; });
    return items_;
  }
  std::vector<T> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace qz::platform::testing
