// The canonical TOML text of the settings, written by hand so that the field order, the quoting
// and the spacing stay exactly as the header says.
#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "game_settings/settings_toml.h"

namespace qz::game_settings {
namespace {

// Works on bytes: those of a non-ASCII character lie outside the ranges, so such a key is quoted.
// An empty key needs quotes to be seen at all.
bool is_bare_key(std::string_view key) {
  if (key.empty())
    return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there,
        // count as below 0x20 and be escaped one by one.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          fmt::format_to(std::back_inserter(out), "\\u{:04X}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key))
    out += key;
  else
    append_string(out, key);
}

template <class V>
void append_line(std::string& out, std::string_view key, const V& value) {
  append_key(out, key);
  out += " = ";
  // Strings need quotes and escapes, numbers are printed as they are. The choice is made by type
  // at compile time.
  if constexpr (std::is_same_v<V, std::string>)
    append_string(out, value);
  else
    fmt::format_to(std::back_inserter(out), "{}", value);
  out += '\n';
}

}  // namespace

std::string settings_to_toml(const Settings& settings) {
  std::string out = "[game]\n";
  for (const auto& [name, member] : kGameSettingsFields)
    append_line(out, name, settings.game.*member);

  out += "\n[hotkeys]\n";
  // Goes through the fields and looks up the slot of each, so a reserved slot is never reached.
  for (size_t field = 0; field < kHotkeyFieldCount; ++field)
    append_line(out, kHotkeyFieldNames[field], settings.hotkeys.slots[kHotkeyFieldSlots[field]]);

  out += "\n[registry]\n";
  // The visitor calls `append_line` with the type the entry holds, which decides between number
  // and quoted text.
  for (const auto& [key, value] : settings.registry)
    std::visit([&](const auto& item) { append_line(out, key, item); }, value);

  for (const auto& [section, keys] : settings.raw_settings) {
    // The blank line goes before each section, so none is left at the end of the file.
    out += "\n[raw_settings.";
    // Quoting keeps a name like a.b one key; bare, it would read as two nested tables.
    append_key(out, section);
    out += "]\n";
    for (const auto& [key, value] : keys)
      append_line(out, key, value);
  }
  return out;
}

}  // namespace qz::game_settings
