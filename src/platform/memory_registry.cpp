/*
 * Keeps the keys in one sorted map from root and folded path to a list of values. The setters go
 * through key(), which creates a missing entry, while open_key hands out a MemoryKey that holds
 * only a path and looks it up again at each listing. Parents of a key get no entry of their own;
 * exists() finds them by the paths below them.
 */
#include "platform/memory_registry.h"

#include <stdexcept>

#include "base/utf16.h"

namespace qz::platform {

class MemoryKey : public RegistryKey {
 public:
  MemoryKey(const MemoryRegistry& registry, MemoryRegistry::Path path)
      : registry_(registry), path_(std::move(path)) {}

  std::unique_ptr<RegistryKey> open_subkey(std::string_view path) const override {
    const std::optional<std::u16string> folded = folded_registry_path(path);
    // A path that cannot be folded reads as a missing key here, while key() throws for it.
    if (!folded)
      return nullptr;
    MemoryRegistry::Path below{path_.first, path_.second + u'\\' + *folded};
    if (!registry_.exists(below))
      return nullptr;
    return std::make_unique<MemoryKey>(registry_, std::move(below));
  }

  std::vector<RawRegistryValue> values() const override {
    // Counted before the lookup, so listing a key without values counts too.
    ++registry_.listings_;
    const auto found = registry_.keys_.find(path_);
    // A key that exists only through a key below it has no entry, and so no values.
    return found == registry_.keys_.end() ? std::vector<RawRegistryValue>() : found->second;
  }

 private:
  const MemoryRegistry& registry_;
  MemoryRegistry::Path path_;
};

bool MemoryRegistry::exists(const Path& path) const {
  if (keys_.contains(path))
    return true;
  const Path below{path.first, path.second + u'\\'};
  const auto at = keys_.lower_bound(below);
  return at != keys_.end() && at->first.first == path.first &&
         at->first.second.starts_with(below.second);
}

std::vector<RawRegistryValue>& MemoryRegistry::key(RegistryRoot root, std::string_view path) {
  const std::optional<std::u16string> folded = folded_registry_path(path);
  if (!folded)
    throw std::invalid_argument("no registry path: " + std::string(path));
  // Creates an empty entry when there is none; the reference stays valid when other keys are added
  // later.
  return keys_[{root, *folded}];
}

void MemoryRegistry::add_key(RegistryRoot root, std::string_view path) {
  key(root, path);
}

void MemoryRegistry::set_value(RegistryRoot root, std::string_view path, RawRegistryValue value) {
  std::vector<RawRegistryValue>& values = key(root, path);
  const std::u16string folded = fold_registry_name(value.name);
  for (RawRegistryValue& existing : values) {
    // Names match without regard to case, and the existing value keeps its place and the spelling
    // it was first given.
    if (fold_registry_name(existing.name) == folded) {
      existing.type = value.type;
      existing.data = std::move(value.data);
      return;
    }
  }
  values.push_back(std::move(value));
}

void MemoryRegistry::set_text(RegistryRoot root,
                              std::string_view path,
                              std::string_view name,
                              std::string_view text) {
  set_value(root, path,
            {utf16::from_utf8(name), reg_type::kSz, utf16le_data(utf16::from_utf8(text) + u'\0')});
}

void MemoryRegistry::set_dword(RegistryRoot root,
                               std::string_view path,
                               std::string_view name,
                               uint32_t value) {
  std::string data;
  // Lowest byte first, as a REG_DWORD is stored: 0x01020304 becomes the bytes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8)
    data += static_cast<char>((value >> shift) & 0xFF);
  set_value(root, path, {utf16::from_utf8(name), reg_type::kDword, std::move(data)});
}

std::unique_ptr<RegistryKey> MemoryRegistry::open_key(RegistryRoot root,
                                                      std::string_view path) const {
  const std::optional<std::u16string> folded = folded_registry_path(path);
  if (!folded || !exists({root, *folded}))
    return nullptr;
  return std::make_unique<MemoryKey>(*this, Path{root, *folded});
}

}  // namespace qz::platform
