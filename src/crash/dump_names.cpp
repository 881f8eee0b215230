#include "crash/dump_names.h"

#include <fmt/format.h>

#include <string>

#include "base/utf8.h"
#include "crash/dump_bytes.h"

namespace qz::crash {

std::optional<std::string_view> exception_name(uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006:
      return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001D:
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025:
      return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC000008C:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008E:
      return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC0000094:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095:
      return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096:
      return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD:
      return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000374:
      return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409:
      return "STATUS_STACK_BUFFER_OVERRUN";
    case 0xC0000417:
      return "STATUS_INVALID_CRUNTIME_PARAMETER";
    case 0x80000003:
      return "EXCEPTION_BREAKPOINT";
    case 0x80000004:
      return "EXCEPTION_SINGLE_STEP";
    case 0xE06D7363:
      return "CPP_EH_EXCEPTION";
    case 0x4000001F:
      return "STATUS_WX86_BREAKPOINT";
    case 0xC000041D:
      return "STATUS_FATAL_USER_CALLBACK_EXCEPTION";
    default:
      return std::nullopt;
  }
}

std::string_view cpu_name(uint16_t processor_architecture) {
  switch (processor_architecture) {
    case 0:
    case 10:
      return "x86";
    case 9:
      return "amd64";
    case 5:
      return "arm";
    case 12:
    case 0x8003:
      return "arm64";
    case 3:
      return "ppc";
    case 0x8002:
      return "ppc64";
    case 0x8001:
      return "sparc";
    case 1:
      return "mips";
    case 0x8004:
      return "mips64";
    default:
      return "unknown";
  }
}

std::string_view os_name(uint32_t platform_id) {
  switch (platform_id) {
    case 2:
    case 3:
      return "windows";
    case 0x8101:
      return "mac";
    case 0x8102:
      return "ios";
    case 0x8201:
      return "linux";
    case 0x8202:
      return "solaris";
    case 0x8203:
      return "android";
    case 0x8204:
      return "ps3";
    case 0x8205:
      return "nacl";
    default:
      return "unknown";
  }
}

std::optional<std::string> module_version(const FixedFileInfo& info) {
  if (info.signature != 0xFEEF04BD || info.struct_version != 0x00010000)
    return std::nullopt;
  return fmt::format("{}.{}.{}.{}", info.file_version_ms >> 16, info.file_version_ms & 0xFFFF,
                     info.file_version_ls >> 16, info.file_version_ls & 0xFFFF);
}

namespace {

constexpr size_t kRsdsNameOffset = 24;  // "RSDS", GUID, age
constexpr size_t kNb10NameOffset = 16;  // "NB10", offset, signature, age

std::string name_field(std::span<const uint8_t> record,
                       size_t offset,
                       std::span<const RedactionPair> pairs) {
  std::string_view name(reinterpret_cast<const char*>(record.data()) + offset,
                        record.size() - offset);
  name = name.substr(0, name.find('\0'));
  return redact_text(utf8::to_valid_lossy(name), pairs);
}

}  // namespace

DebugIdentity debug_identity(std::span<const uint8_t> record,
                             std::span<const RedactionPair> pairs) {
  const std::string_view kind(reinterpret_cast<const char*>(record.data()),
                              std::min<size_t>(record.size(), 4));
  if (kind == "RSDS" && record.size() >= kRsdsNameOffset) {
    std::string id = fmt::format("{:08X}{:04X}{:04X}", read_le<uint32_t>(record, 4),
                                 read_le<uint16_t>(record, 8), read_le<uint16_t>(record, 10));
    for (size_t i = 12; i < 20; ++i)
      id += fmt::format("{:02X}", record[i]);
    id += fmt::format("{:x}", read_le<uint32_t>(record, 20));
    return {name_field(record, kRsdsNameOffset, pairs), std::move(id)};
  }
  if (kind == "NB10" && record.size() >= kNb10NameOffset) {
    return {name_field(record, kNb10NameOffset, pairs),
            fmt::format("{:08X}{:x}", read_le<uint32_t>(record, 8), read_le<uint32_t>(record, 12))};
  }
  return {};
}

}  // namespace qz::crash
