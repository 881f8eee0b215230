// The registry of managed states: at most one value of each type, for the life of the process.
// A command asks for a state by type; the name it declares is only used in the error text
// when the state is missing. Thread-safe; values are never removed or replaced.
//
// A state is keyed by a tag of its type, not by its type information, so that code which only
// declares a state's type (the command table names the subsystems' states that way) can look it
// up; only registering a value needs the complete type.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace qz::framework {

namespace detail {
// One object per type; its address is the type's key, the same in every translation unit.
template <typename T>
struct StateTag {
  static constexpr char tag = 0;
};
}  // namespace detail

class StateRegistry {
 public:
  // Registers `value` under its type. A type registered earlier keeps its first value and
  // the new one is released; returns whether `value` was taken.
  template <typename T>
  bool manage(T value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = states_.try_emplace(key<T>(), nullptr);
    if (inserted)
      it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The registered value of type T, or nullptr. T may be only declared here. The pointer stays
  // valid for the life of the registry; the state's own locks guard its contents.
  template <typename T>
  T* get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(key<T>());
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  using Key = const void*;
  template <typename T>
  static Key key() {
    return &detail::StateTag<T>::tag;
  }

  mutable std::mutex mu_;
  std::unordered_map<Key, std::shared_ptr<void>> states_;
};

}  // namespace qz::framework
