#include "platform/wine_registry.h"

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "base/regular_file.h"
#include "platform/wine_registry_file.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;
using wine_registry_file::Section;

class WineKey : public RegistryKey {
 public:
  WineKey(std::shared_ptr<const std::string> text, std::vector<Section> sections)
      : text_(std::move(text)), sections_(std::move(sections)) {}

  std::unique_ptr<RegistryKey> open_subkey(std::string_view path) const override {
    const std::optional<std::u16string> folded = folded_registry_path(path);
    if (!folded)
      return nullptr;
    std::vector<Section> below;
    for (const Section& section : sections_) {
      if (section.below == *folded)
        below.push_back({u"", section.body});
      else if (section.below.starts_with(*folded) && section.below[folded->size()] == u'\\')
        below.push_back({section.below.substr(folded->size() + 1), section.body});
    }
    if (below.empty())
      return nullptr;
    return std::make_unique<WineKey>(text_, std::move(below));
  }

  std::vector<RawRegistryValue> values() const override {
    std::vector<size_t> bodies;
    for (const Section& section : sections_) {
      if (section.below.empty())
        bodies.push_back(section.body);
    }
    return wine_registry_file::read_values(*text_, bodies);
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::vector<Section> sections_;
};

class WineRegistry : public Registry {
 public:
  explicit WineRegistry(std::optional<fs::path> prefix) : prefix_(std::move(prefix)) {}

  std::unique_ptr<RegistryKey> open_key(RegistryRoot root, std::string_view path) const override {
    const std::optional<std::u16string> folded = folded_registry_path(path);
    if (!prefix_ || !folded)
      return nullptr;
    const fs::path file =
        *prefix_ / (root == RegistryRoot::kLocalMachine ? "system.reg" : "user.reg");
    std::optional<std::string> text = read_regular_file(file, kMaxWineRegistryFile, Links::kFollow);
    if (!text)
      return nullptr;
    std::vector<Section> sections = wine_registry_file::find_sections(*text, *folded);
    if (sections.empty())
      return nullptr;
    return std::make_unique<WineKey>(std::make_shared<const std::string>(std::move(*text)),
                                     std::move(sections));
  }

 private:
  std::optional<fs::path> prefix_;
};

}  // namespace

std::optional<fs::path> wine_prefix() {
  if (const char* prefix = ::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
    if (*prefix != '/')
      return std::nullopt;
    return fs::path(prefix);
  }
  if (const char* home = ::getenv("HOME"); home != nullptr && *home == '/')
    return fs::path(home) / ".wine";
  return std::nullopt;
}

std::unique_ptr<Registry> wine_registry(std::optional<fs::path> prefix) {
  return std::make_unique<WineRegistry>(std::move(prefix));
}

}  // namespace qz::platform
