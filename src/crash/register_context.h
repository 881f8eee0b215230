// Register context records: the processor state a minidump stores for a thread or an exception,
// the bytes of the Windows CONTEXT structure of the dumped process, recognised as a 64-bit
// ("amd64") or 32-bit ("x86") record by its length and the architecture bits of ContextFlags.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace qz::crash {

struct RegisterContext {
  uint64_t instruction_pointer = 0;           // Rip, or Eip widened
  std::string arch;                           // "amd64" or "x86"
  std::map<std::string, uint64_t> registers;  // by name, in ascending byte order
  uint64_t stack_pointer = 0;                 // rsp or esp
  // Every byte of the record as stored, a view into the dump: many threads naming one large
  // record cost no copies. `raw_base64` gives the text a report carries.
  std::span<const uint8_t> raw;

  std::string raw_base64() const;
};

// The record as "amd64" when it is at least 1232 bytes long and the upper 16 bits of the uint32
// at offset 48 are exactly 0x0010; otherwise what write_x86_context makes of it.
std::optional<RegisterContext> write_amd64_context(std::span<const uint8_t> record);

// The record as "x86" when it is at least 204 bytes long and the uint32 at offset 0 has the upper
// 16 bits exactly 0x0001 and lower 16 bits not all zero; otherwise nothing.
std::optional<RegisterContext> write_x86_context(std::span<const uint8_t> record);

}  // namespace qz::crash
