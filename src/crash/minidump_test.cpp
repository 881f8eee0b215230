#include "crash/minidump.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "crash/register_context.h"
#include "crash/testing/describe_dump.h"
#include "crash/testing/dump_builder.h"

namespace qz::crash {
namespace {

using namespace testing;

using Description = std::map<std::string, std::string>;

Result<Minidump> open(const Bytes& bytes) {
  return open_minidump(bytes);
}

Description describe(const Bytes& bytes) {
  auto dump = open(bytes);
  EXPECT_TRUE(dump) << dump.error();
  return dump ? describe_dump(*dump) : Description{};
}

// One stream of a builder dump: its name as describe_dump gives it and what adds it.
struct Part {
  std::string stream;
  std::function<void(DumpBuilder&)> add;
};

Bytes filled(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(seed + i * 3);
  return bytes;
}

// Every stream the reader parses, with values that differ from each other and from their byte
// swap, so a field read from the wrong place or in the wrong order shows.
std::vector<Part> full_dump() {
  std::vector<Part> parts;
  parts.push_back({"SystemInfo", [](DumpBuilder& b) {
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
                   }});
  parts.push_back({"MiscInfo", [](DumpBuilder& b) {
                     add_misc_info(b, {24, 3, 4242, 1700000000, 17, 23});
                   }});
  parts.push_back({"Exception", [](DumpBuilder& b) {
                     ExceptionStream e;
                     e.thread_id = 0x1C04;
                     e.code = 0xC0000005;
                     e.flags = 1;
                     e.record_address = 0x1122334455667788;
                     e.address = 0x7FF612340010;
                     e.number_parameters = 2;
                     e.parameters[0] = 1;
                     e.parameters[1] = 0xFFFFFFFF80000000;
                     add_exception(b, e, amd64_context(0x7FF612340010, 0x14F000));
                   }});
  parts.push_back({"ThreadList", [](DumpBuilder& b) {
                     add_thread_list(b, {{.id = 0x1C04,
                                          .suspend_count = 1,
                                          .priority_class = 0x20,
                                          .priority = 2,
                                          .teb = 0x3A1000,
                                          .stack_start = 0x14E000,
                                          .stack = filled(0x40, 1),
                                          .context = amd64_context(0x7FF612340010, 0x14F000)},
                                         {.id = 0x2AF0,
                                          .priority = 0xFFFFFFFE,
                                          .teb = 0x3A3000,
                                          .stack_start = 0x24E000,
                                          .stack = filled(0x20, 2),
                                          .context = x86_context(0x401000, 0x24E010)}});
                   }});
  parts.push_back({"ThreadNames", [](DumpBuilder& b) {
                     add_thread_names(
                         b,
                         {{0x1C04, u"main"}, {0x2AF0, u"w\xD800orker"}, {0x1C04, u"second name"}});
                   }});
  parts.push_back({"ModuleList", [](DumpBuilder& b) {
                     add_module_list(
                         b, {{.base = 0x7FF612340000,
                              .size = 0x20000,
                              .checksum = 0xABCD,
                              .time_date_stamp = 0x5E000001,
                              .name = u"C:\\Games\\Quor\\quor.dat",
                              .version_info = {0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 5, 6,
                                               0x3F, 0, 0x40004, 1, 0, 0, 0},
                              .cv_record = rsds_record(kGuid, 26, "quor.pdb")},
                             {.base = 0x7FFA00000000,
                              .size = 0x1F0000,
                              .name = u"C:\\Windows\\System32\\ntdll.dll"}});
                   }});
  parts.push_back(
      {"UnloadedModuleList", [](DumpBuilder& b) {
         add_unloaded_module_list(b, {{0x10000000, 0x5000, 7, 0x5E000002, u"C:\\Temp\\gone.dll"}});
       }});
  parts.push_back({"MemoryInfoList", [](DumpBuilder& b) {
                     add_memory_info_list(b, {{0x10000, 0x10000, 4, 0x1000, 0x1000, 4, 0x20000},
                                              {0x20000, 0, 0, 0x10000, 0x10000, 1, 0}});
                   }});
  parts.push_back({"MemoryList", [](DumpBuilder& b) {
                     add_memory_list(b, {{0x14E000, filled(0x40, 1)}, {0x24E000, filled(8, 9)}});
                   }});
  parts.push_back({"Memory64List", [](DumpBuilder& b) {
                     add_memory64_list(b, {{0x14E000, filled(0x1000, 4)},
                                           {0x7FF612340000, filled(0x800, 5)},
                                           {0x900000, {}}});
                   }});
  return parts;
}

// The parts in order, the one at `last` moved to the end of the file.
Bytes build(std::vector<Part> parts, bool swapped, size_t last = SIZE_MAX) {
  if (last < parts.size()) {
    Part moved = parts[last];
    parts.erase(parts.begin() + static_cast<ptrdiff_t>(last));
    parts.push_back(moved);
  }
  DumpBuilder b(swapped);
  for (const Part& p : parts)
    p.add(b);
  return b.build();
}

TEST(MinidumpTest, HeaderChecksInOrder) {
  const Bytes good = build({}, false);
  ASSERT_TRUE(open(good));
  auto with = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes out = good;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(offset));
    return out;
  };
  // One stream whose directory entry ends one byte past the data.
  DumpBuilder past;
  add_misc_info(past, {24, 0, 0, 0, 0, 0});
  Bytes directory_past = past.build();
  const uint32_t rva = static_cast<uint32_t>(directory_past.size() - 11);
  std::copy_n(reinterpret_cast<const uint8_t*>(&rva), 4, directory_past.begin() + 12);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {"0 bytes", {}, "Missing minidump header (empty minidump?)"},
      {"31 bytes", Bytes(good.begin(), good.begin() + 31),
       "Missing minidump header (empty minidump?)"},
      {"MDMX", with(0, {'M', 'D', 'M', 'X'}), "Header mismatch"},
      {"MDMX, short version too", with(0, {'M', 'D', 'M', 'X', 0x92}), "Header mismatch"},
      {"version 0xA792", with(4, {0x92, 0xA7}), "Minidump version mismatch"},
      {"version 0xA793 big-endian in MDMP", with(4, {0, 0, 0xA7, 0x93}),
       "Minidump version mismatch"},
      {"directory one byte past the end", directory_past,
       "Missing stream directory (heavily truncated minidump?)"},
      {"2^32-1 streams", with(8, {0xFF, 0xFF, 0xFF, 0xFF}),
       "Missing stream directory (heavily truncated minidump?)"},
      {"directory at 2^32-1", with(12, {0xFF, 0xFF, 0xFF, 0xFF}),
       "Missing stream directory (heavily truncated minidump?)"},
  };
  for (const Case& c : cases) {
    auto dump = open(c.bytes);
    ASSERT_FALSE(dump) << c.what;
    EXPECT_EQ(dump.error(), c.error) << c.what;
  }
  // Only the low 16 bits of the version count; the directory may end exactly at the data's end.
  EXPECT_TRUE(open(with(6, {0x34, 0x12})));
  Bytes at_end = past.build();
  const uint32_t last = static_cast<uint32_t>(at_end.size() - 12);
  std::copy_n(reinterpret_cast<const uint8_t*>(&last), 4, at_end.begin() + 12);
  EXPECT_TRUE(open(at_end));
}

TEST(MinidumpTest, EveryStreamReadsBackFieldForField) {
  const Bytes bytes = build(full_dump(), false);
  auto dump = open(bytes);
  ASSERT_TRUE(dump) << dump.error();
  EXPECT_FALSE(dump->header().swapped);
  EXPECT_EQ(dump->header().version, 0x0001A793u);
  EXPECT_EQ(dump->header().time_date_stamp, 0x5F5E1000u);
  EXPECT_EQ(dump->header().flags, 0x1965u);

  auto system = dump->system_info();
  ASSERT_TRUE(system);
  EXPECT_EQ(*system, (SystemInfo{9, 6, 0x3D04, 8, 1, 10, 1, 19045, 2, system->csd_version_rva,
                                 0x0310, "Service Pack 1"}));

  EXPECT_EQ(dump->misc_info(), (MiscInfo{24, 3, 4242, 1700000000, 17, 23}));

  auto exception = dump->exception();
  ASSERT_TRUE(exception);
  EXPECT_EQ(exception->thread_id, 0x1C04u);
  EXPECT_EQ(exception->code, 0xC0000005u);
  EXPECT_EQ(exception->flags, 1u);
  EXPECT_EQ(exception->record_address, 0x1122334455667788u);
  EXPECT_EQ(exception->address, 0x7FF612340010u);
  EXPECT_EQ(exception->number_parameters, 2u);
  EXPECT_EQ(exception->parameters[1], 0xFFFFFFFF80000000u);
  ASSERT_TRUE(exception->context);
  auto exception_context = write_amd64_context(*exception->context);
  ASSERT_TRUE(exception_context);
  EXPECT_EQ(exception_context->instruction_pointer, 0x7FF612340010u);

  auto threads = dump->thread_list();
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 2u);
  const ThreadEntry& first = (*threads)[0];
  EXPECT_EQ(first.id, 0x1C04u);
  EXPECT_EQ(first.suspend_count, 1u);
  EXPECT_EQ(first.priority_class, 0x20u);
  EXPECT_EQ(first.priority, 2u);
  EXPECT_EQ(first.teb, 0x3A1000u);
  EXPECT_EQ(first.stack_start, 0x14E000u);
  ASSERT_TRUE(first.stack);
  EXPECT_EQ(Bytes(first.stack->begin(), first.stack->end()), filled(0x40, 1));
  ASSERT_TRUE(first.context);
  EXPECT_EQ(write_amd64_context(*first.context)->arch, "amd64");
  const ThreadEntry& second = (*threads)[1];
  EXPECT_EQ(second.priority, 0xFFFFFFFEu);
  ASSERT_TRUE(second.context);
  EXPECT_EQ(write_amd64_context(*second.context)->stack_pointer, 0x24E010u);

  const ThreadNames names = {{0x1C04, "main"}, {0x2AF0, "w\xEF\xBF\xBDorker"}};
  EXPECT_EQ(dump->thread_names(), names) << "the first entry for an id; U+FFFD for a lone half";

  auto modules = dump->module_list();
  ASSERT_TRUE(modules);
  ASSERT_EQ(modules->size(), 2u);
  const ModuleEntry& game = (*modules)[0];
  EXPECT_EQ(game.base, 0x7FF612340000u);
  EXPECT_EQ(game.size, 0x20000u);
  EXPECT_EQ(game.checksum, 0xABCDu);
  EXPECT_EQ(game.time_date_stamp, 0x5E000001u);
  EXPECT_EQ(game.name, "C:\\Games\\Quor\\quor.dat");
  EXPECT_EQ(game.version_info, (FixedFileInfo{0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 5, 6,
                                              0x3F, 0, 0x40004, 1, 0, 0, 0}));
  ASSERT_TRUE(game.cv_record);
  EXPECT_EQ(Bytes(game.cv_record->begin(), game.cv_record->end()),
            rsds_record(kGuid, 26, "quor.pdb"));
  EXPECT_EQ((*modules)[1].name, "C:\\Windows\\System32\\ntdll.dll");
  EXPECT_FALSE((*modules)[1].cv_record) << "no CodeView record";

  auto unloaded = dump->unloaded_module_list();
  ASSERT_TRUE(unloaded);
  ASSERT_EQ(unloaded->size(), 1u);
  EXPECT_EQ((*unloaded)[0], (UnloadedModule{0x10000000, 0x5000, 7, 0x5E000002,
                                            (*unloaded)[0].name_rva, "C:\\Temp\\gone.dll"}));

  EXPECT_EQ(dump->memory_info_list(),
            (std::vector<MemoryInfo>{{0x10000, 0x10000, 4, 0x1000, 0x1000, 4, 0x20000},
                                     {0x20000, 0, 0, 0x10000, 0x10000, 1, 0}}));

  auto memory = dump->memory();
  ASSERT_TRUE(memory);
  ASSERT_EQ(memory->ranges().size(), 2u) << "the Memory64List, its empty range dropped";
  EXPECT_EQ(memory->ranges()[0].bytes.size(), 0x1000u);
  EXPECT_EQ(memory->read(0x7FF6123407FF, 16).size(), 1u);
  EXPECT_EQ(memory->read(0x7FF6123407FF, 16)[0], filled(0x800, 5)[0x7FF]);
  auto list = dump->memory_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

// Dumps the builder makes in other shapes; each reads the same in both byte orders.
std::vector<std::pair<std::string, std::vector<Part>>> shaped_dumps() {
  std::vector<std::pair<std::string, std::vector<Part>>> out;
  out.push_back({"full", full_dump()});
  out.push_back({"padded lists",
                 {{"ThreadList",
                   [](DumpBuilder& b) {
                     add_thread_list(
                         b, {{.id = 7, .stack = filled(8, 1), .context = x86_context(1, 2)}},
                         {.padded = true});
                   }},
                  {"ModuleList",
                   [](DumpBuilder& b) {
                     add_module_list(b, {{.base = 0x400000, .size = 0x1000, .name = u"a.exe"}},
                                     {.padded = true});
                   }},
                  {"MemoryList", [](DumpBuilder& b) {
                     add_memory_list(b, {{0x1000, filled(16, 3)}}, {.padded = true});
                   }}}});
  out.push_back({"larger strides",
                 {{"UnloadedModuleList",
                   [](DumpBuilder& b) {
                     add_unloaded_module_list(
                         b, {{0x1000, 0x10, 1, 2, u"x.dll"}, {0x2000, 0x20, 3, 4, u"y"}},
                         {.header_size = 20, .entry_size = 40});
                   }},
                  {"MemoryInfoList", [](DumpBuilder& b) {
                     add_memory_info_list(b, {{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}},
                                          {.header_size = 24, .entry_size = 64});
                   }}}});
  out.push_back({"no and empty service-pack texts",
                 {{"SystemInfo", [](DumpBuilder& b) { add_system_info(b, {}, std::nullopt); }},
                  {"SystemInfo", [](DumpBuilder& b) { add_system_info(b, {}, u""); }}}});
  return out;
}

TEST(MinidumpTest, ByteSwappedTwinsReadTheSame) {
  for (const auto& [name, parts] : shaped_dumps()) {
    const Bytes little = build(parts, false);
    const Bytes big = build(parts, true);
    ASSERT_NE(little, big) << name;
    ASSERT_EQ(std::string(big.begin(), big.begin() + 4), "PMDM");
    auto swapped = open(big);
    ASSERT_TRUE(swapped) << name;
    EXPECT_TRUE(swapped->header().swapped);
    EXPECT_EQ(describe(big), describe(little)) << name;
  }
}

TEST(MinidumpTest, PaddedListsAndLargerStridesReadAsTheStandardForm) {
  auto shaped = shaped_dumps();
  const Description padded = describe(build(shaped[1].second, false));
  const Description plain = describe(build(
      {{"ThreadList",
        [](DumpBuilder& b) {
          add_thread_list(b, {{.id = 7, .stack = filled(8, 1), .context = x86_context(1, 2)}});
        }},
       {"ModuleList",
        [](DumpBuilder& b) {
          add_module_list(b, {{.base = 0x400000, .size = 0x1000, .name = u"a.exe"}});
        }},
       {"MemoryList",
        [](DumpBuilder& b) {
          add_memory_list(b, {{0x1000, filled(16, 3)}});
        }}},
      false));
  for (const char* stream : {"ThreadList", "ModuleList", "MemoryList", "memory"}) {
    ASSERT_TRUE(padded.contains(stream)) << stream;
    EXPECT_EQ(padded.at(stream), plain.at(stream)) << stream;
  }

  const Bytes strides_bytes = build(shaped[2].second, false);
  auto strides = open(strides_bytes);
  ASSERT_TRUE(strides);
  EXPECT_EQ(strides->memory_info_list(),
            (std::vector<MemoryInfo>{{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}}));
  auto unloaded = strides->unloaded_module_list();
  ASSERT_TRUE(unloaded);
  ASSERT_EQ(unloaded->size(), 2u);
  EXPECT_EQ((*unloaded)[1].base, 0x2000u);
  EXPECT_EQ((*unloaded)[1].name, "y");

  // Header or entry sizes below the standard ones make the list unreadable.
  for (ListShape shape : {ListShape{.header_size = 8}, ListShape{.entry_size = 40},
                          ListShape{.header_size = 12, .entry_size = 47}}) {
    DumpBuilder b;
    add_memory_info_list(b, {{1, 2, 3, 4, 5, 6, 7}}, shape);
    add_unloaded_module_list(b, {{0x1000, 0x10, 1, 2, u"x.dll"}},
                             {.header_size = shape.header_size, .entry_size = 23});
    const Bytes bytes = b.build();
    auto dump = open(bytes);
    ASSERT_TRUE(dump);
    EXPECT_FALSE(dump->memory_info_list()) << shape.header_size << " " << shape.entry_size;
    EXPECT_FALSE(dump->unloaded_module_list());
  }
}

TEST(MinidumpTest, TheServicePackTextIsNoneEmptyOrUnreadable) {
  auto shaped = shaped_dumps();
  const Bytes two = build(shaped[3].second, false);
  auto dump = open(two);
  ASSERT_TRUE(dump);
  // Two SystemInfo entries: the later one counts, and its text is empty.
  EXPECT_EQ(dump->system_info()->csd_version, "");
  const Bytes one = build({shaped[3].second[0]}, false);
  auto none = open(one);
  EXPECT_EQ(none->system_info()->csd_version, std::nullopt);

  DumpBuilder b;
  add_system_info(b, {}, u"Service Pack 2");
  Bytes bytes = b.build();
  // The string's length now reaches one byte past the data.
  const uint32_t csd = open(bytes)->system_info()->csd_version_rva;
  const uint32_t length = static_cast<uint32_t>(bytes.size() - csd - 4 + 1);
  std::copy_n(reinterpret_cast<const uint8_t*>(&length), 4, bytes.begin() + csd);
  auto cut = open(bytes);
  ASSERT_TRUE(cut->system_info());
  EXPECT_EQ(cut->system_info()->csd_version, std::nullopt);
}

// Every stream of the full dump, spoilt three ways: only that stream turns absent (and the dump
// memory, when the Memory64List goes, falls back to the MemoryList).
TEST(MinidumpTest, ASpoiltStreamIsAbsentAndNothingElseChanges) {
  const std::vector<Part> parts = full_dump();
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& stream = parts[k].stream;
    DumpBuilder b;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i != k)
        parts[i].add(b);
    }
    parts[k].add(b);
    const size_t index = parts.size() - 1;
    const Location where = b.stream_location(index);
    const Bytes whole = b.build();
    const Description expected = describe(whole);
    ASSERT_TRUE(expected.contains(stream)) << stream;

    DumpBuilder shorter = b;
    shorter.set_stream_location(index, where.size - 1, where.rva);
    DumpBuilder pointed_past = b;
    pointed_past.set_stream_location(index, where.size, where.rva + 1);
    DumpBuilder far_past = b;
    far_past.set_stream_location(index, where.size, 0xFFFFFFF0);
    const std::pair<const char*, Bytes> spoilt[] = {
        {"one byte short", shorter.build()},
        {"pointed one byte past the end", pointed_past.build()},
        {"pointed far past the end", far_past.build()},
        {"file cut by one byte", Bytes(whole.begin(), whole.end() - 1)},
    };
    for (const auto& [how, bytes] : spoilt) {
      Description got = describe(bytes);
      EXPECT_FALSE(got.contains(stream)) << stream << ", " << how;
      Description want = expected;
      want.erase(stream);
      if (stream == "Memory64List")
        want["memory"] = want.at("MemoryList");
      EXPECT_EQ(got, want) << stream << ", " << how;
    }
  }
}

TEST(MinidumpTest, PartsOutsideTheDataAreAbsentOneByOne) {
  DumpBuilder b;
  const size_t threads =
      add_thread_list(b, {{.id = 1, .stack = filled(16, 1), .context = x86_context(1, 2)},
                          {.id = 2, .stack = filled(16, 2), .context = x86_context(3, 4)}});
  const size_t modules =
      add_module_list(b, {{.base = 0x1000, .name = u"one.dll"}, {.base = 0x2000, .name = u"two"}});
  const size_t memory = add_memory_list(b, {{0x1000, filled(16, 1)}, {0x2000, filled(16, 2)}});
  Bytes bytes = b.build();
  auto poke = [&](size_t offset, uint32_t value) {
    std::copy_n(reinterpret_cast<const uint8_t*>(&value), 4,
                bytes.begin() + static_cast<ptrdiff_t>(offset));
  };
  const uint32_t end = static_cast<uint32_t>(bytes.size());
  // The second thread's context, the first module's name and the second range's bytes past
  // the end; the first one's stack reaching one byte past it.
  poke(b.stream_location(threads).rva + 4 + 48 + 44, end);
  poke(b.stream_location(threads).rva + 4 + 32, end);
  poke(b.stream_location(modules).rva + 4 + 20, end - 2);
  poke(b.stream_location(memory).rva + 4 + 16 + 12, end - 8);
  auto dump = open(bytes);
  ASSERT_TRUE(dump);
  auto thread_list = dump->thread_list();
  ASSERT_TRUE(thread_list);
  EXPECT_FALSE((*thread_list)[0].stack);
  EXPECT_TRUE((*thread_list)[0].context);
  EXPECT_TRUE((*thread_list)[1].stack);
  EXPECT_FALSE((*thread_list)[1].context);
  auto module_list = dump->module_list();
  ASSERT_TRUE(module_list);
  EXPECT_EQ((*module_list)[0].name, std::nullopt);
  EXPECT_EQ((*module_list)[1].name, "two");
  auto ranges = dump->memory_list();
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_EQ((*ranges)[0].start, 0x1000u);
}

// Counts that no stream could hold allocate nothing: the list is absent.
TEST(MinidumpTest, HugeCountsMakeTheirListAbsent) {
  struct Case {
    const char* stream;
    uint32_t type;
    Bytes body;
  };
  auto body = [](std::initializer_list<uint64_t> words, int width) {
    DumpBuilder::Body out(false);
    for (uint64_t w : words)
      width == 4 ? out.u32(static_cast<uint32_t>(w)) : out.u64(w);
    return out.out;
  };
  const Case cases[] = {
      {"ThreadList", stream_type::kThreadList, body({0xFFFFFFFF, 0, 0}, 4)},
      {"ModuleList", stream_type::kModuleList, body({0xFFFFFFFF, 0}, 4)},
      {"MemoryList", stream_type::kMemoryList, body({0x10000000, 0, 0, 0, 0}, 4)},
      {"ThreadNames", stream_type::kThreadNames, body({0xFFFFFFFF, 1, 2}, 4)},
      {"UnloadedModuleList", stream_type::kUnloadedModuleList, body({12, 24, 0xFFFFFFFF}, 4)},
      {"MemoryInfoList", stream_type::kMemoryInfoList,
       body({(uint64_t{48} << 32) | 16, UINT64_MAX}, 8)},
      {"Memory64List", stream_type::kMemory64List, body({UINT64_MAX, 0, 0x1000, 16}, 8)},
      {"Memory64List", stream_type::kMemory64List, body({uint64_t{1} << 60, 0}, 8)},
  };
  for (const Case& c : cases) {
    DumpBuilder b;
    b.add_stream(c.type, c.body);
    const Description got = describe(b.build());
    EXPECT_FALSE(got.contains(c.stream)) << c.stream;
    EXPECT_FALSE(got.contains("memory")) << c.stream;
  }
}

TEST(MinidumpTest, Memory64RangesOutsideTheDataAreDropped) {
  DumpBuilder b;
  const size_t index = add_memory64_list(b, {{0x1000, filled(16, 1)}, {0x2000, filled(16, 2)}});
  Bytes bytes = b.build();
  const uint32_t rva = b.stream_location(index).rva;
  // The second range claims 2^64 - 1 bytes: it cannot lie in the data, and the sum overflows.
  const uint64_t huge = UINT64_MAX;
  std::copy_n(reinterpret_cast<const uint8_t*>(&huge), 8, bytes.begin() + rva + 16 + 16 + 8);
  auto dump = open(bytes);
  ASSERT_TRUE(dump);
  auto memory = dump->memory();
  ASSERT_TRUE(memory);
  ASSERT_EQ(memory->ranges().size(), 1u);
  EXPECT_EQ(memory->ranges()[0].start, 0x1000u);
}

TEST(MinidumpTest, TensOfMegabytesOfMemory) {
  constexpr size_t kSize = 24u << 20;
  Bytes large(kSize);
  large[0] = 0x11;
  large[kSize - 1] = 0x22;
  DumpBuilder b;
  add_memory64_list(b, {{0x10000000, std::move(large)}, {0x10000000 + kSize, filled(4, 7)}});
  const Bytes bytes = b.build();
  auto dump = open(bytes);
  ASSERT_TRUE(dump);
  auto memory = dump->memory();
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->read(0x10000000, 1)[0], 0x11);
  EXPECT_EQ(memory->read(0x10000000 + kSize - 1, 8).size(), 1u);
  EXPECT_EQ(memory->read(0x10000000 + kSize - 1, 8)[0], 0x22);
  EXPECT_EQ(memory->read(0x10000000 + kSize, 8)[0], 7);
}

// A WOW64 CPU area in a thread's memory: the machine code after the flags word, then an x86
// context that reads back through the dump memory, cut short where its range ends.
TEST(MinidumpTest, AWow64CpuAreaReadsThroughTheDumpMemory) {
  const Bytes area = wow64_cpu_area(x86_context(0x77001234, 0x0019FF40));
  DumpBuilder b;
  add_memory64_list(b, {{0x7EFDB000, area}, {0x7EFDC000, Bytes(area.begin(), area.begin() + 300)}});
  const Bytes bytes = b.build();
  auto dump = open(bytes);
  ASSERT_TRUE(dump);
  auto memory = dump->memory();
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->read_le<uint16_t>(0x7EFDB002), 0x014C);
  auto context = write_x86_context(memory->read(0x7EFDB004, 716));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->instruction_pointer, 0x77001234u);
  EXPECT_EQ(context->stack_pointer, 0x0019FF40u);
  EXPECT_EQ(context->raw.size(), 716u);
  auto cut = write_x86_context(memory->read(0x7EFDC004, 716));
  ASSERT_TRUE(cut) << "296 bytes are still an x86 record";
  EXPECT_EQ(cut->raw.size(), 296u);
}

}  // namespace
}  // namespace qz::crash
