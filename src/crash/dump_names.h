// The names and texts a crash report gives to values of a minidump: exception codes, processor
// architectures and platforms by their tables, and a module's version and debug identity from its
// version information and CodeView record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crash/minidump.h"
#include "crash/redact.h"

namespace qz::crash {

// "EXCEPTION_ACCESS_VIOLATION" and the 17 other standard names; none for another code.
std::optional<std::string_view> exception_name(uint32_t code);

// "x86", "amd64", "arm", "arm64", "ppc", "ppc64", "sparc", "mips", "mips64", else "unknown".
std::string_view cpu_name(uint16_t processor_architecture);

// "windows", "mac", "ios", "linux", "solaris", "android", "ps3", "nacl", else "unknown".
std::string_view os_name(uint32_t platform_id);

// "1.2.3.4" from the file version words, only for signature 0xFEEF04BD and structure version
// 0x00010000.
std::optional<std::string> module_version(const FixedFileInfo& info);

// What a PDB 7.0 ("RSDS") or PDB 2.0 ("NB10") CodeView record names; both none for any other
// record.
struct DebugIdentity {
  std::optional<std::string> file;  // up to its first NUL, lossy UTF-8, redacted
  std::optional<std::string> id;    // GUID or signature in upper-case hex, then the age in lower
};
DebugIdentity debug_identity(std::span<const uint8_t> cv_record,
                             std::span<const RedactionPair> pairs);

}  // namespace qz::crash
