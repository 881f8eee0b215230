// The minidump reader and the test dump builder against LLVM's minidump tools: dumps yaml2obj-14
// wrote from the YAML under tests/fixtures/crash/ (made at build time) read back field for field,
// and obj2yaml-14 reads what the builder writes as it reads yaml2obj's own dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crash/minidump.h"
#include "crash/register_context.h"
#include "crash/testing/dump_builder.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

using namespace testing;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes fixture(const std::string& name) {
  const fs::path path = fs::path(QZ_BINARY_DIR) / "fixtures/crash" / (name + ".dmp");
  EXPECT_TRUE(fs::exists(path)) << path << " is made at build time by yaml2obj-14";
  return test::read_file_bytes(path);
}

Bytes counting(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(seed + i * 3);
  return bytes;
}

constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemFree = 0x10000;
constexpr uint32_t kMemPrivate = 0x20000;

TEST(MinidumpLlvmTest, AYaml2objDumpReadsBackFieldForField) {
  const Bytes bytes = fixture("full_amd64");
  auto dump = open_minidump(bytes);
  ASSERT_TRUE(dump) << dump.error();

  auto system = dump->system_info();
  ASSERT_TRUE(system);
  EXPECT_EQ(system->processor_architecture, 9);
  EXPECT_EQ(system->processor_level, 6);
  EXPECT_EQ(system->processor_revision, 0x3D04);
  EXPECT_EQ(system->number_of_processors, 8);
  EXPECT_EQ(system->product_type, 1);
  EXPECT_EQ(system->major_version, 10u);
  EXPECT_EQ(system->minor_version, 1u);
  EXPECT_EQ(system->build_number, 19045u);
  EXPECT_EQ(system->platform_id, 2u);
  EXPECT_EQ(system->suite_mask, 0x0310);
  EXPECT_EQ(system->csd_version, "Service Pack 1");

  EXPECT_EQ(dump->misc_info(), (MiscInfo{24, 3, 4242, 1700000000, 17, 23}));

  auto exception = dump->exception();
  ASSERT_TRUE(exception);
  EXPECT_EQ(exception->thread_id, 0x1C04u);
  EXPECT_EQ(exception->code, 0xC0000005u);
  EXPECT_EQ(exception->flags, 1u);
  EXPECT_EQ(exception->record_address, 0x1122334455667788u);
  EXPECT_EQ(exception->address, 0x7FF612340010u);
  EXPECT_EQ(exception->number_parameters, 2u);
  EXPECT_EQ(exception->parameters[0], 1u);
  EXPECT_EQ(exception->parameters[1], 0xFFFFFFFF80000000u);
  ASSERT_TRUE(exception->context);
  EXPECT_EQ(Bytes(exception->context->begin(), exception->context->end()),
            x86_context(0x401000, 0x24E010));
  auto exception_context = write_amd64_context(*exception->context);
  ASSERT_TRUE(exception_context);
  EXPECT_EQ(exception_context->arch, "x86");
  EXPECT_EQ(exception_context->instruction_pointer, 0x401000u);

  auto threads = dump->thread_list();
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 1u);
  const ThreadEntry& thread = (*threads)[0];
  EXPECT_EQ(thread.id, 0x1C04u);
  EXPECT_EQ(thread.suspend_count, 1u);
  EXPECT_EQ(thread.priority_class, 0x20u);
  EXPECT_EQ(thread.priority, 2u);
  EXPECT_EQ(thread.teb, 0x3A1000u);
  EXPECT_EQ(thread.stack_start, 0x14E000u);
  ASSERT_TRUE(thread.stack);
  EXPECT_EQ(Bytes(thread.stack->begin(), thread.stack->end()), counting(64, 1));
  ASSERT_TRUE(thread.context);
  auto context = write_amd64_context(*thread.context);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->arch, "amd64");
  EXPECT_EQ(context->instruction_pointer, 0x7FF612340010u);
  EXPECT_EQ(context->stack_pointer, 0x14E020u);
  EXPECT_EQ(context->registers.at("r15"), 0x10000u);

  auto modules = dump->module_list();
  ASSERT_TRUE(modules);
  ASSERT_EQ(modules->size(), 2u);
  const ModuleEntry& game = (*modules)[0];
  EXPECT_EQ(game.base, 0x7FF612340000u);
  EXPECT_EQ(game.size, 0x20000u);
  EXPECT_EQ(game.checksum, 0xABCDu);
  EXPECT_EQ(game.time_date_stamp, 1577058305u);
  EXPECT_EQ(game.name, "C:\\Games\\Quor\\quor.dat");
  EXPECT_EQ(game.version_info.signature, 0xFEEF04BDu);
  EXPECT_EQ(game.version_info.struct_version, 0x10000u);
  EXPECT_EQ(game.version_info.file_version_ms, 0x10002u);
  EXPECT_EQ(game.version_info.file_version_ls, 0x30004u);
  ASSERT_TRUE(game.cv_record);
  EXPECT_EQ(Bytes(game.cv_record->begin(), game.cv_record->end()),
            rsds_record(kGuid, 26, "quor.pdb"));
  EXPECT_EQ((*modules)[1].name, "C:\\Windows\\System32\\ntdll.dll");
  EXPECT_FALSE((*modules)[1].cv_record);

  EXPECT_EQ(dump->memory_info_list(),
            (std::vector<MemoryInfo>{
                {0x10000, 0x10000, kPageReadWrite, 0x1000, kMemCommit, kPageReadWrite, kMemPrivate},
                {0x20000, 0, 0, 0x10000, kMemFree, kPageNoAccess, 0}}));

  auto memory = dump->memory();
  ASSERT_TRUE(memory);
  ASSERT_EQ(memory->ranges().size(), 2u);
  EXPECT_EQ(memory->ranges()[0].start, 0x7FF612340000u);
  const auto code = memory->read(0x7FF612340000, 64);
  EXPECT_EQ(Bytes(code.begin(), code.end()), counting(32, 5));
  EXPECT_EQ(memory->read_le<uint64_t>(0x24E000), 0x0807060504030201u);
}

// The builder told the same as the YAML fixture: obj2yaml-14 gives the same text for both dumps.
TEST(MinidumpLlvmTest, Obj2yamlReadsTheBuilderAsItReadsYaml2obj) {
  DumpBuilder b;
  // The header as yaml2obj writes it by default (obj2yaml prints other values).
  b.version = 0xA793;
  b.flags = 0;
  b.time_date_stamp = 0;
  add_system_info(b,
                  {.processor_architecture = 9,
                   .processor_level = 6,
                   .processor_revision = 0x3D04,
                   .number_of_processors = 8,
                   .product_type = 1,
                   .major_version = 10,
                   .minor_version = 1,
                   .build_number = 19045,
                   .platform_id = 2,
                   .suite_mask = 0x0310},
                  u"Service Pack 1");
  add_misc_info(b, {24, 3, 4242, 1700000000, 17, 23});
  ExceptionStream e;
  e.thread_id = 0x1C04;
  e.code = 0xC0000005;
  e.flags = 1;
  e.record_address = 0x1122334455667788;
  e.address = 0x7FF612340010;
  e.number_parameters = 2;
  e.parameters[0] = 1;
  e.parameters[1] = 0xFFFFFFFF80000000;
  add_exception(b, e, x86_context(0x401000, 0x24E010));
  add_thread_list(b, {{.id = 0x1C04,
                       .suspend_count = 1,
                       .priority_class = 0x20,
                       .priority = 2,
                       .teb = 0x3A1000,
                       .stack_start = 0x14E000,
                       .stack = counting(64, 1),
                       .context = amd64_context(0x7FF612340010, 0x14E020)}});
  add_module_list(
      b, {{.base = 0x7FF612340000,
           .size = 0x20000,
           .checksum = 0xABCD,
           .time_date_stamp = 1577058305,
           .name = u"C:\\Games\\Quor\\quor.dat",
           .version_info = {0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0, 0, 0, 0, 0, 0, 0, 0, 0},
           .cv_record = rsds_record(kGuid, 26, "quor.pdb")},
          {.base = 0x7FFA00000000, .size = 0x1F0000, .name = u"C:\\Windows\\System32\\ntdll.dll"}});
  add_memory_list(b, {{0x7FF612340000, counting(32, 5)}, {0x24E000, {1, 2, 3, 4, 5, 6, 7, 8}}});
  add_memory_info_list(
      b, {{0x10000, 0x10000, kPageReadWrite, 0x1000, kMemCommit, kPageReadWrite, kMemPrivate},
          {0x20000, 0, 0, 0x10000, kMemFree, kPageNoAccess, 0}});

  TempDir dir;
  write_file(dir / "builder.dmp", b.build());
  write_file(dir / "yaml2obj.dmp", fixture("full_amd64"));
  const test::CommandOutput ours = test::run_program({QZ_OBJ2YAML, (dir / "builder.dmp").string()});
  const test::CommandOutput theirs =
      test::run_program({QZ_OBJ2YAML, (dir / "yaml2obj.dmp").string()});
  ASSERT_EQ(ours.status, 0);
  ASSERT_EQ(theirs.status, 0);
  EXPECT_NE(theirs.out.find("CSD Version:     Service Pack 1"), std::string::npos) << theirs.out;
  EXPECT_EQ(ours.out, theirs.out);
}

// obj2yaml-14 cannot show a SystemInfo without a service-pack text (it prints nothing and ends
// with status 0); the reader gives none for it, and "" for an empty text, which obj2yaml shows.
TEST(MinidumpLlvmTest, ServicePackTextsAsObj2yamlSeesThem) {
  TempDir dir;
  DumpBuilder none;
  add_system_info(none, {.processor_architecture = 9, .platform_id = 2}, std::nullopt);
  const Bytes none_bytes = none.build();
  write_file(dir / "none.dmp", none_bytes);
  const test::CommandOutput none_yaml =
      test::run_program({QZ_OBJ2YAML, (dir / "none.dmp").string()});
  EXPECT_EQ(none_yaml.status, 0);
  EXPECT_EQ(none_yaml.out, "");
  EXPECT_EQ(open_minidump(none_bytes)->system_info()->csd_version, std::nullopt);

  DumpBuilder empty;
  add_system_info(empty, {.processor_architecture = 9, .platform_id = 2}, u"");
  const Bytes empty_bytes = empty.build();
  write_file(dir / "empty.dmp", empty_bytes);
  const test::CommandOutput empty_yaml =
      test::run_program({QZ_OBJ2YAML, (dir / "empty.dmp").string()});
  EXPECT_EQ(empty_yaml.status, 0);
  EXPECT_NE(empty_yaml.out.find("Processor Arch:  AMD64"), std::string::npos) << empty_yaml.out;
  EXPECT_EQ(empty_yaml.out.find("CSD Version"), std::string::npos) << empty_yaml.out;
  EXPECT_EQ(open_minidump(empty_bytes)->system_info()->csd_version, "");
}

}  // namespace
}  // namespace qz::crash
