// A registry held in memory, for tests of the code that reads the game's registry values: the
// test sets keys and values, the code under test opens and lists them through Registry, with the
// same rules as the other implementations (names compared without regard to case; a key exists
// when it or a key below it was set). It counts the listings of values, so a test sees how often
// the registry was read.
//
// Threads: set up on one thread before it is shared; from then on any thread may open keys and
// list values. Keys read the registry they came from, which must outlive them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace qz::platform {

class MemoryRegistry : public Registry {
 public:
  // Creates the key at `path` (a valid path) with no values, if it is not there.
  void add_key(RegistryRoot root, std::string_view path);
  // Sets a value of the key at `path` (created when missing), replacing the data and type of one
  // with the same name.
  void set_value(RegistryRoot root, std::string_view path, RawRegistryValue value);
  // A REG_SZ value: `text` as UTF-16 and a terminating NUL.
  void set_text(RegistryRoot root,
                std::string_view path,
                std::string_view name,
                std::string_view text);
  // A REG_DWORD value.
  void set_dword(RegistryRoot root, std::string_view path, std::string_view name, uint32_t value);

  std::unique_ptr<RegistryKey> open_key(RegistryRoot root, std::string_view path) const override;

  // How many times a key's values were listed.
  size_t listings() const { return listings_.load(); }

 private:
  friend class MemoryKey;
  using Path = std::pair<RegistryRoot, std::u16string>;  // the folded path

  bool exists(const Path& path) const;
  std::vector<RawRegistryValue>& key(RegistryRoot root, std::string_view path);

  std::map<Path, std::vector<RawRegistryValue>> keys_;
  mutable std::atomic<size_t> listings_{0};
};

}  // namespace qz::platform
