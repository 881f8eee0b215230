#include "crash/crash_debugger.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "app/sealed_partition.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "crash/crash_switch.h"
#include "platform/wine_registry.h"

namespace qz::crash {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";

// The value as a quoted value's text, or nothing when it holds a control character.
std::optional<std::string> escaped(std::string_view value) {
  const std::string text = utf8::to_valid_lossy(value);
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Scalar scalar = utf8::decode_at(text, pos);
    if (scalar.value < 0x20 || (scalar.value >= 0x7F && scalar.value <= 0x9F))
      return std::nullopt;
    if (scalar.value == '\\' || scalar.value == '"')
      out += '\\';
    out.append(text, pos, scalar.length);
    pos += scalar.length;
  }
  return out;
}

std::string key_line() {
  return fmt::format("[HKEY_LOCAL_MACHINE\\{}]\n", kAeDebugPath);
}

// What the store records of `before`.
std::string record_of(const std::optional<std::string>& before) {
  return before ? "=" + *before : "-";
}

// The record under kDebuggerBeforeKey: none when absent; inside, the value before.
Result<std::optional<std::optional<std::string>>> read_record(const app::LocalStore& db) {
  auto stored = app::store_get_sealed(db.config, kv::bytes_of(kDebuggerBeforeKey));
  if (!stored)
    return std::unexpected(std::move(stored.error()));
  if (!stored->has_value())
    return std::optional<std::optional<std::string>>();
  const std::string text((*stored)->begin(), (*stored)->end());
  if (text.starts_with('='))
    return std::optional<std::optional<std::string>>(text.substr(1));
  return std::optional<std::optional<std::string>>(std::optional<std::string>());
}

Result<void> import(const std::string& script, const platform::RegistryImporter& importer) {
  Result<int> status = platform::import_registry_script(kDebuggerScriptName, script, importer);
  if (!status)
    return std::unexpected(std::move(status.error()));
  if (*status != 0)
    return fail(std::string(kRegistryUpdateFailed));
  return {};
}

}  // namespace

std::optional<std::string> registered_debugger(const platform::Registry& registry) {
  auto key = registry.open_key(platform::RegistryRoot::kLocalMachine, kAeDebugPath);
  if (!key)
    return std::nullopt;
  for (const platform::RawRegistryValue& value : key->values()) {
    if (platform::fold_registry_name(value.name) != u"DEBUGGER" ||
        (value.type != platform::reg_type::kSz && value.type != platform::reg_type::kExpandSz))
      continue;
    std::u16string units;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2)
      units += static_cast<char16_t>(static_cast<uint8_t>(value.data[i]) |
                                     (static_cast<uint8_t>(value.data[i + 1]) << 8));
    while (!units.empty() && units.back() == u'\0')
      units.pop_back();
    return utf16::to_utf8_lossy(units);
  }
  return std::nullopt;
}

Result<std::string> debugger_on_script(std::string_view dumper,
                                       const std::optional<std::string>& before) {
  std::string command = fmt::format("\"{}\" -p %ld -e %ld", dumper);
  if (before) {
    command += " -- ";
    for (char c : *before) {
      command += c;
      if (c == '%')
        command += '%';
    }
  }
  const std::optional<std::string> value = escaped(command);
  if (!value)
    return fail(std::string(kControlCharacterInDebugger));
  return fmt::format("{}{}\"Debugger\"=\"{}\"\n\"Auto\"=\"1\"\n", kHeader, key_line(), *value);
}

Result<std::string> debugger_off_script(const std::optional<std::string>& before) {
  if (!before)
    return fmt::format("{}{}\"Debugger\"=-\n", kHeader, key_line());
  const std::optional<std::string> value = escaped(*before);
  if (!value)
    return fail(std::string(kControlCharacterInDebugger));
  return fmt::format("{}{}\"Debugger\"=\"{}\"\n", kHeader, key_line(), *value);
}

Result<void> register_crash_dumper(const std::filesystem::path& dumper,
                                   const app::LocalStore& db,
                                   const platform::RegistryImporter& importer) {
  auto record = read_record(db);
  if (!record)
    return std::unexpected(std::move(record.error()));
  std::optional<std::string> before;
  if (record->has_value()) {
    before = **record;  // ours is registered already: keep what was there before it
  } else {
    before = registered_debugger(*platform::wine_registry(importer.wine_prefix));
    if (auto stored = app::store_put_sealed(db.config, kv::bytes_of(kDebuggerBeforeKey),
                                            kv::bytes_of(record_of(before)));
        !stored)
      return std::unexpected(std::move(stored.error()));
  }
  Result<std::string> script = debugger_on_script(platform::wine_dos_path(dumper), before);
  if (!script)
    return std::unexpected(std::move(script.error()));
  return import(*script, importer);
}

Result<void> unregister_crash_dumper(const app::LocalStore& db,
                                     const platform::RegistryImporter& importer) {
  auto record = read_record(db);
  if (!record)
    return std::unexpected(std::move(record.error()));
  if (!record->has_value())
    return {};
  Result<std::string> script = debugger_off_script(**record);
  if (!script)
    return std::unexpected(std::move(script.error()));
  if (auto imported = import(*script, importer); !imported)
    return imported;
  if (auto removed = db.config.partition.remove(kv::bytes_of(kDebuggerBeforeKey)); !removed)
    return fail(app::store_error_text(removed.error()));
  return {};
}

}  // namespace qz::crash
