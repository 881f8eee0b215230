#include "crash/register_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "crash/testing/dump_builder.h"

namespace qz::crash {
namespace {

using testing::amd64_context;
using testing::Bytes;
using testing::put_le;
using testing::x86_context;

// The layout name a record reads as through write_amd64_context, or "none".
std::string read_as(const Bytes& record) {
  auto context = write_amd64_context(record);
  return context ? context->arch : "none";
}

TEST(RegisterContextTest, LayoutsAreRecognisedByLengthAndArchitectureBits) {
  struct Case {
    const char* what;
    Bytes record;
    const char* arch;
  };
  Bytes amd64_flags_0001 = amd64_context(1, 2);
  put_le(amd64_flags_0001, 48, 0x0001001F, 4);
  Bytes amd64_then_x86 = amd64_flags_0001;
  put_le(amd64_then_x86, 0, 0x00010007, 4);
  Bytes short_amd64 = amd64_context(1, 2, 1231);
  Bytes short_as_x86 = short_amd64;
  put_le(short_as_x86, 0, 0x00010001, 4);
  Bytes short_zero_start = short_amd64;
  put_le(short_zero_start, 0, 0, 4);
  Bytes x86_low_zero = x86_context(1, 2);
  put_le(x86_low_zero, 0, 0x00010000, 4);
  Bytes x86_other_arch = x86_context(1, 2);
  put_le(x86_other_arch, 0, 0x0010003F, 4);
  Bytes amd64_upper_0011 = amd64_context(1, 2);
  put_le(amd64_upper_0011, 48, 0x0011001F, 4);
  const Case cases[] = {
      {"1232 bytes, 0x0010 at 48", amd64_context(1, 2), "amd64"},
      {"1232 bytes, 0x0001 at 48, x86 flags at 0", amd64_then_x86, "x86"},
      {"1232 bytes, 0x0001 at 48, no x86 flags at 0", amd64_flags_0001, "none"},
      {"1232 bytes, 0x0011 at 48", amd64_upper_0011, "none"},
      {"1231 bytes, 0x0010 at 48, x86 flags at 0", short_as_x86, "x86"},
      {"1231 bytes, zeros at 0", short_zero_start, "none"},
      {"x86 of 716 bytes", x86_context(1, 2), "x86"},
      {"x86 of 204 bytes", x86_context(1, 2, 204), "x86"},
      {"x86 of 203 bytes", x86_context(1, 2, 203), "none"},
      {"x86 with low flag bits zero", x86_low_zero, "none"},
      {"x86 with the amd64 bits at 0", x86_other_arch, "none"},
      {"empty", Bytes{}, "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_as(c.record), c.arch) << c.what;
}

TEST(RegisterContextTest, Amd64ValuesComeFromTheirOffsets) {
  const Bytes record = amd64_context(0x7FF612345678, 0x14FF20);
  auto context = write_amd64_context(record);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->instruction_pointer, 0x7FF612345678u);
  EXPECT_EQ(context->stack_pointer, 0x14FF20u);
  std::vector<std::pair<std::string, uint64_t>> registers(context->registers.begin(),
                                                          context->registers.end());
  // By name in byte order: r10 first, rsp last; rax 0x1000 (index 0), r15 0x10000 (index 15).
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"r10", 0xB000}, {"r11", 0xC000},  {"r12", 0xD000}, {"r13", 0xE000},
      {"r14", 0xF000}, {"r15", 0x10000}, {"r8", 0x9000},  {"r9", 0xA000},
      {"rax", 0x1000}, {"rbp", 0x6000},  {"rbx", 0x4000}, {"rcx", 0x2000},
      {"rdi", 0x8000}, {"rdx", 0x3000},  {"rsi", 0x7000}, {"rsp", 0x14FF20}};
  EXPECT_EQ(registers, expected);
}

TEST(RegisterContextTest, X86ValuesComeFromTheirOffsets) {
  Bytes record = x86_context(0x401000, 0x19FF00);
  put_le(record, 144, 0xFFFF0053, 4);  // fs is 16 bits wide
  auto context = write_x86_context(record);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->arch, "x86");
  EXPECT_EQ(context->instruction_pointer, 0x401000u);
  EXPECT_EQ(context->stack_pointer, 0x19FF00u);
  std::vector<std::pair<std::string, uint64_t>> registers(context->registers.begin(),
                                                          context->registers.end());
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"dr0", 0x10},  {"dr1", 0x20},     {"dr2", 0x30},  {"dr3", 0x40},  {"eax", 0x600},
      {"ebp", 0x700}, {"ebx", 0x300},    {"ecx", 0x500}, {"edi", 0x100}, {"edx", 0x400},
      {"esi", 0x200}, {"esp", 0x19FF00}, {"fs", 0x53}};
  EXPECT_EQ(registers, expected);
}

TEST(RegisterContextTest, RawIsEveryByteOfTheRecordAsAView) {
  const Bytes record = x86_context(1, 2, 716);
  auto context = write_amd64_context(record);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->raw.data(), record.data()) << "a view, not a copy";
  EXPECT_EQ(context->raw.size(), 716u);
  auto decoded = base64_decode(context->raw_base64());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, record);

  const Bytes large = amd64_context(1, 2, 4096);
  auto wide = write_amd64_context(large);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*base64_decode(wide->raw_base64()), large) << "past the layout's 1232 bytes";
}

}  // namespace
}  // namespace qz::crash
