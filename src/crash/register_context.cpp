#include "crash/register_context.h"

#include "base/base64.h"
#include "crash/dump_bytes.h"

namespace qz::crash {
namespace {

struct Register {
  const char* name;
  size_t offset;
  size_t width;
};

constexpr Register kAmd64[] = {
    {"rax", 120, 8}, {"rcx", 128, 8}, {"rdx", 136, 8}, {"rbx", 144, 8},
    {"rsp", 152, 8}, {"rbp", 160, 8}, {"rsi", 168, 8}, {"rdi", 176, 8},
    {"r8", 184, 8},  {"r9", 192, 8},  {"r10", 200, 8}, {"r11", 208, 8},
    {"r12", 216, 8}, {"r13", 224, 8}, {"r14", 232, 8}, {"r15", 240, 8},
};

constexpr Register kX86[] = {
    {"edi", 156, 4}, {"esi", 160, 4}, {"ebx", 164, 4}, {"edx", 168, 4}, {"ecx", 172, 4},
    {"eax", 176, 4}, {"ebp", 180, 4}, {"esp", 196, 4}, {"dr0", 4, 4},   {"dr1", 8, 4},
    {"dr2", 12, 4},  {"dr3", 16, 4},  {"fs", 144, 2},
};

uint64_t read_register(std::span<const uint8_t> record, const Register& r) {
  switch (r.width) {
    case 2:
      return read_le<uint16_t>(record, r.offset);
    case 4:
      return read_le<uint32_t>(record, r.offset);
    default:
      return read_le<uint64_t>(record, r.offset);
  }
}

template <size_t N>
RegisterContext read_layout(std::span<const uint8_t> record,
                            const char* arch,
                            const Register (&layout)[N],
                            const Register& ip,
                            const char* sp) {
  RegisterContext context;
  context.arch = arch;
  for (const Register& r : layout)
    context.registers.emplace(r.name, read_register(record, r));
  context.instruction_pointer = read_register(record, ip);
  context.stack_pointer = context.registers.at(sp);
  context.raw = record;
  return context;
}

}  // namespace

std::string RegisterContext::raw_base64() const {
  return base64_encode(raw);
}

std::optional<RegisterContext> write_amd64_context(std::span<const uint8_t> record) {
  if (record.size() >= 1232 && (read_le<uint32_t>(record, 48) >> 16) == 0x0010)
    return read_layout(record, "amd64", kAmd64, {"rip", 248, 8}, "rsp");
  return write_x86_context(record);
}

std::optional<RegisterContext> write_x86_context(std::span<const uint8_t> record) {
  if (record.size() < 204)
    return std::nullopt;
  const uint32_t flags = read_le<uint32_t>(record, 0);
  if ((flags >> 16) != 0x0001 || (flags & 0xFFFF) == 0)
    return std::nullopt;
  return read_layout(record, "x86", kX86, {"eip", 184, 4}, "esp");
}

}  // namespace qz::crash
