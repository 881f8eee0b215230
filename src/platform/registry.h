// The registry, read only: keys opened by path under one of two roots, and their values listed
// raw, as the system keeps them: the name as UTF-16 units, the type number and the data bytes.
// What the data means is the caller's to decide. Key and value names are compared without
// regard to case, as the registry does: each UTF-16 unit through its simple upper-case mapping.
//
// Implementations: a Wine prefix's registry files (wine_registry.h), and an in-memory registry
// for tests (memory_registry.h).
//
// Threads: opening keys and listing values only read. A Registry and the keys it opened may be
// used from any thread; a key may outlive the Registry that opened it only where its
// implementation says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::platform {

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// Value types, by the registry's numbers.
namespace reg_type {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kDwordBigEndian = 5;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;
}  // namespace reg_type

// One value as the registry holds it. A text's data is its UTF-16 little-endian units, as a
// rule with a terminating NUL; nothing checks that.
struct RawRegistryValue {
  std::u16string name;  // empty for the key's default value
  uint32_t type;
  std::string data;

  bool operator==(const RawRegistryValue&) const = default;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The key at `path` below this one (as Registry::open_key takes it), or nullptr.
  virtual std::unique_ptr<RegistryKey> open_subkey(std::string_view path) const = 0;
  // The key's values, each name once.
  virtual std::vector<RawRegistryValue> values() const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // The key at `path` under `root`, or nullptr when it does not exist or cannot be read. The
  // path is UTF-8 with components separated by '\' ("Software\Quor"); an empty path, an empty
  // component or a path that is no UTF-8 opens nothing.
  virtual std::unique_ptr<RegistryKey> open_key(RegistryRoot root, std::string_view path) const = 0;
};

// A unit of a name as the registry compares it: its simple upper-case mapping.
char16_t fold_registry_unit(char16_t unit);

// A name or a path as the registry compares it: each unit folded.
std::u16string fold_registry_name(std::u16string_view name);

// `path` (as open_key takes it) folded, or nothing when it opens nothing.
std::optional<std::u16string> folded_registry_path(std::string_view path);

// The data of a text value: `units` as UTF-16 little-endian bytes (add the NUL to `units`).
std::string utf16le_data(std::u16string_view units);

}  // namespace qz::platform
