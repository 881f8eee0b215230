#include "crash/registry_script.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace qz::crash {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";
constexpr std::string_view kLocalDumpsKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\"
    "quor.dat";
constexpr uint32_t kDumpCount = 10;
constexpr uint32_t kDumpType = 0;
constexpr uint32_t kCustomDumpFlags = 0x1965;

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The folder as a quoted value's text, or nothing when it holds a control character.
std::optional<std::string> escaped_folder(std::string_view folder) {
  const std::string text = utf8::to_valid_lossy(folder);
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Scalar scalar = utf8::decode_at(text, pos);
    if (is_control(scalar.value))
      return std::nullopt;
    if (scalar.value == '\\' || scalar.value == '"')
      out += '\\';
    out.append(text, pos, scalar.length);
    pos += scalar.length;
  }
  return out;
}

}  // namespace

Result<std::string> crash_registry_script(bool enable, std::string_view dump_folder) {
  if (!enable)
    return fmt::format("{}[-{}]\n", kHeader, kLocalDumpsKey);
  const std::optional<std::string> folder = escaped_folder(dump_folder);
  if (!folder)
    return fail(std::string(kControlCharacterInFolder));
  return fmt::format(
      "{}[{}]\n"
      "\"DumpFolder\"=\"{}\"\n"
      "\"DumpCount\"=dword:{:08x}\n"
      "\"DumpType\"=dword:{:08x}\n"
      "\"CustomDumpFlags\"=dword:{:08x}\n",
      kHeader, kLocalDumpsKey, *folder, kDumpCount, kDumpType, kCustomDumpFlags);
}

}  // namespace qz::crash
