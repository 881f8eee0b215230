// The registry of managed states: at most one value of each type, for the life of the process.
// A command asks for a state by type; the name it declares is only used in the error text
// when the state is missing. Thread-safe; values are never removed or replaced.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qz::framework {

class StateRegistry {
 public:
  // Registers `value` under its type. A type registered earlier keeps its first value and
  // the new one is released; returns whether `value` was taken.
  template <typename T>
  bool manage(T value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = states_.try_emplace(typeid(T), nullptr);
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The registered value of type T, or nullptr. The pointer stays valid for the life of the
  // registry; the state's own locks guard its contents.
  template <typename T>
  T* get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(typeid(T));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qz::framework
