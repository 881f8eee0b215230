// Reading the settings file's TOML text with toml++, by the same rules as the JSON forms.
#include <toml++/toml.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/json_messages.h"
#include "base/utf8.h"
#include "game_settings/settings_toml.h"
#include "game_settings/toml_depth.h"

namespace qz::game_settings {
namespace {

// How a TOML value is named in a failure text, in the words of the JSON readers.
std::string describe(const toml::node& value) {
  // Matching on `type()` first is what lets each branch use its `as_...()` pointer unchecked; the
  // pointer is null for a node of another kind.
  switch (value.type()) {
    case toml::node_type::integer: {
      const int64_t n = value.as_integer()->get();
      // Negative numbers take the signed form, so the cast to uint64_t is only made when it keeps
      // the value.
      return n < 0 ? json::describe_signed(n) : json::describe_unsigned(static_cast<uint64_t>(n));
    }
    case toml::node_type::floating_point:
      return json::describe_float(value.as_floating_point()->get());
    case toml::node_type::string:
      return json::describe_string(value.as_string()->get());
    case toml::node_type::boolean:
      return value.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// TOML values for read_u32_record (u32_record.h). TOML has no repeated keys: toml++ refuses them.
struct TomlForm {
  using Value = toml::node;
  using Members = toml::table;
  using Elements = toml::array;
  static constexpr bool kLongArraysFail = false;

  // A null result means "not a table" and is no failure yet, so a caller can try `elements` next.
  // Both pointers borrow from the parsed tree and are good only while it lives.
  const Members* members(const toml::node& value) const { return value.as_table(); }
  const Elements* elements(const toml::node& value) const { return value.as_array(); }
  template <class F>
  bool for_each_member(const Members& members, F&& fn) const {
    // toml++ keeps a table sorted by key, so members arrive in key order and not in file order. A
    // false from `fn` ends the walk and is passed on.
    for (const auto& [key, item] : members) {
      if (!fn(key.str(), item))
        return false;
    }
    return true;
  }
  size_t size(const Elements& elements) const { return elements.size(); }
  const toml::node& element(const Elements& elements, size_t i) const { return elements[i]; }
  Result<uint32_t> u32(const toml::node& value) const {
    // No conversion is tried: 1.0 is a float node and fails as a wrong type, while an integer
    // outside the range fails as a wrong value.
    const auto* integer = value.as_integer();
    if (integer == nullptr)
      return fail(json::invalid_type(describe(value), "u32"));
    const int64_t n = integer->get();
    // The limit is widened to int64_t for the comparison, so nothing wraps: 4294967295 passes and
    // 4294967296 fails.
    if (n < 0 || n > std::numeric_limits<uint32_t>::max())
      return fail(json::invalid_value(describe(value), "u32"));
    return static_cast<uint32_t>(n);
  }
  bool repeated(const toml::node&, std::string_view) const { return false; }
  // The qualified name is needed: inside the struct a plain `describe` finds this member, which
  // would then call itself.
  std::string describe(const toml::node& value) const { return game_settings::describe(value); }
};

// The root table of a settings text: UTF-8, then the depth bound, then toml++.
Result<toml::table> parse_document(std::string_view bytes) {
  if (Result<void> valid = utf8::validate(bytes); !valid)
    return fail(std::move(valid.error()));
  // toml++ skips one leading byte-order mark itself and refuses a second.
  if (toml_max_depth(bytes) > kMaxTomlDepth)
    return fail(fmt::format("TOML nests deeper than {} levels", kMaxTomlDepth));
  // toml++ reports a syntax error by throwing. It is turned into a failure here, so callers have
  // just the `Result` to check. The depth scan has run by now, so a text nested too deep is
  // refused before a tree is built from it.
  try {
    return toml::parse(bytes);
  } catch (const toml::parse_error& error) {
    return fail(fmt::format("TOML: {} at line {} column {}", error.description(),
                            error.source().begin.line, error.source().begin.column));
  }
}

// Unlike `TomlForm::u32` this has no range check: the cast keeps the low 32 bits, so 4294967296
// becomes 0 and -1 becomes 4294967295.
Result<RegistryValue> registry_value(const toml::node& value) {
  if (const auto* integer = value.as_integer())
    return RegistryValue(static_cast<uint32_t>(integer->get()));
  if (const auto* text = value.as_string())
    return RegistryValue(text->get());
  return fail(json::invalid_type(describe(value), kRegistryValueExpected));
}

// Keys and texts are copied out of the tree, so the map outlives the parsed document. The first
// entry of a wrong type ends the read and the entries gathered so far are dropped.
Result<std::map<std::string, RegistryValue>> registry_from(const toml::node& value) {
  const auto* table = value.as_table();
  if (table == nullptr)
    return fail(json::invalid_type(describe(value), "a map"));
  std::map<std::string, RegistryValue> out;
  for (const auto& [key, item] : *table) {
    auto entry = registry_value(item);
    if (!entry)
      return fail(std::move(entry.error()));
    out.emplace(std::string(key.str()), std::move(*entry));
  }
  return out;
}

Result<std::map<std::string, std::map<std::string, int64_t>>> raw_settings_from(
    const toml::node& value) {
  const auto* table = value.as_table();
  if (table == nullptr)
    return fail(json::invalid_type(describe(value), "a map"));
  std::map<std::string, std::map<std::string, int64_t>> out;
  for (const auto& [name, section] : *table) {
    const auto* entries = section.as_table();
    if (entries == nullptr)
      return fail(json::invalid_type(describe(section), "a map"));
    // Indexing creates the section before its keys are read, so an empty `[raw_settings.empty]` is
    // kept as an empty map.
    std::map<std::string, int64_t>& keys = out[std::string(name.str())];
    for (const auto& [key, item] : *entries) {
      const auto* integer = item.as_integer();
      if (integer == nullptr)
        return fail(json::invalid_type(describe(item), "i64"));
      keys.emplace(std::string(key.str()), integer->get());
    }
  }
  return out;
}

// Sets `out` from the part `part` of `root` when it is there; failures name the part.
template <class T, class Read>
Result<void> read_part(const toml::table& root, std::string_view part, T& out, Read&& read) {
  // A missing part is a success that leaves `out` as it was, which is how the defaults survive.
  const toml::node* value = root.get(part);
  if (value == nullptr)
    return {};
  auto item = read(*value);
  if (!item)
    return fail(fmt::format("{}: {}", part, item.error()));
  // Reached only after a complete read, so `out` is replaced whole and never left half filled.
  out = std::move(*item);
  return {};
}

}  // namespace

Result<Settings> settings_from_toml(std::string_view bytes) {
  auto root = parse_document(bytes);
  if (!root)
    return fail(std::move(root.error()));
  Settings out;
  const TomlForm form;
  // The parts are read in this fixed order and the first failure skips the rest. When both "game"
  // and "registry" are wrong, the failure names "game", wherever they stand in the file.
  Result<void> read = read_part(*root, "game", out.game, [&](const toml::node& v) {
    return game_settings_from_fields(form, v);
  });
  if (read)
    read = read_part(*root, "hotkeys", out.hotkeys,
                     [&](const toml::node& v) { return hotkeys_from_fields(form, v); });
  if (read)
    read = read_part(*root, "registry", out.registry, registry_from);
  if (read)
    read = read_part(*root, "raw_settings", out.raw_settings, raw_settings_from);
  if (!read)
    return fail(std::move(read.error()));
  return out;
}

Result<Hotkeys> hotkeys_from_toml(std::string_view bytes) {
  auto root = parse_document(bytes);
  if (!root)
    return fail(std::move(root.error()));
  // The root table is itself a node, so it can stand where the [hotkeys] table would. Without
  // `read_part` the failure texts carry no "hotkeys: " in front.
  return hotkeys_from_fields(TomlForm{}, *root);
}

}  // namespace qz::game_settings
