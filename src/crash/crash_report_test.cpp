// Crash reports of dumps from our builder, read back through zlib and the strict JSON reader, and
// by the Python reader (tests/crash_report_peer.py) through the report driver; the dump file's
// failures; the JSON string escapes; the redaction identity.
#include "crash/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/json_reader.h"
#include "crash/crash_info.h"
#include "crash/dump_snapshot.h"
#include "crash/gzip_stream.h"
#include "crash/redaction_identity.h"
#include "crash/report_json.h"
#include "crash/testing/dump_builder.h"
#include "crash/testing/obj2yaml_facts.h"
#include "crash/testing/report_text.h"
#include "testing/bytes.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace testing;

constexpr uint64_t kNow = 1700000000;
constexpr uint64_t kStackBase = 0x20000000;
// Lies in quor.dat, which rich_dump loads at 0x400000. The crash address kCode + 0x234 is 0x401234
// (4198964), so its offset in the module is 0x1234 (4660).
constexpr uint64_t kCode = 0x401000;

Bytes crash_info_key() {
  // The first 64 digits are the 32 key bytes; cutting there also leaves out a line end in the
  // file.
  return from_hex(
      qz::test::read_file(fs::path(QZ_SOURCE_DIR) / "tests/fixtures/crash/crash_info_key.hex")
          .substr(0, 64));
}

// The clock is fixed, so generated_at can be compared as text. The names are in mixed case while
// the dumps also hold them in lower case, which exercises matching in any case.
AnalysisSettings test_settings() {
  AnalysisSettings s;
  s.identity = {"Alice", "DESK-01"};
  s.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  const Bytes key = crash_info_key();
  s.crash_info_key = Scrambled::of(std::string(key.begin(), key.end()));
  return s;
}

using test::bytes_of;

// A crash-info block scrambled with the test key.
Bytes crash_info_block(std::string_view last_debug_string) {
  // Starting from zeros ends the strings copied in below and leaves the fields not set here at 0.
  Bytes block(kCrashInfoBlockSize, 0);
  std::copy(kCrashInfoMagic.begin(), kCrashInfoMagic.end(), block.begin());
  put_le(block, 16, 1, 4);
  put_le(block, 24, 0x5, 4);
  const std::string_view shim = "1.4.2";
  std::copy(shim.begin(), shim.end(), block.begin() + 32);
  put_le(block, 256, 1700000000, 8);
  std::copy(last_debug_string.begin(), last_debug_string.end(), block.begin() + 264);
  put_le(block, 584, 0x2A, 4);
  const Bytes key = crash_info_key();
  // The magic's 16 bytes stay plain because the scan searches for them. The key repeats every 32
  // bytes from there: offsets 16 and 48 both use key[0].
  for (size_t k = 16; k < block.size(); ++k)
    block[k] ^= key[(k - 16) % 32];
  return block;
}

// The report's system section shows these in decimal: revision 0x9E0A is 40458 and suite mask
// 0x100 is 256. Architecture 9 is amd64, which the WOW64 test depends on.
SystemInfo amd64_windows() {
  return {.processor_architecture = 9,
          .processor_level = 6,
          .processor_revision = 0x9E0A,
          .number_of_processors = 8,
          .product_type = 1,
          .major_version = 10,
          .minor_version = 0,
          .build_number = 19045,
          .platform_id = 2,
          .suite_mask = 0x100};
}

// A dump with every stream: a crashed thread whose stack holds a user's path and a crash-info
// block, a named second thread, modules with and without debug records, an unloaded module, a
// memory map with a free row, and memory for the stacks and the code.
Bytes rich_dump(bool swapped = false) {
  DumpBuilder b(swapped);
  add_system_info(b, amd64_windows(), u"Service Pack 1");
  add_misc_info(
      b, {.size_of_info = 24, .flags1 = 3, .process_id = 4242, .process_create_time = 1699999000});
  // The first three GUID fields are little-endian and the last eight bytes are taken as they
  // stand, so the identity reads 12345678 9ABC DEF0 0123456789ABCDEF. The age 26 follows it in hex
  // as "1a".
  const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  add_module_list(
      b, {{.base = 0x400000,
           .size = 0x100000,
           .time_date_stamp = 0x65000000,
           .name = u"C:\\Games\\quor.dat",
           .version_info = {.signature = 0xFEEF04BD,
                            .struct_version = 0x00010000,
                            .file_version_ms = 0x00010002,
                            .file_version_ls = 0x00030004},
           .cv_record = rsds_record(guid, 26, "C:\\Users\\Alice\\quor.pdb")},
          {.base = 0x7FF800000000, .size = 0x200000, .name = u"C:\\Windows\\System32\\ntdll.dll"}});
  add_unloaded_module_list(b, {{.base = 0x10000000,
                                .size = 0x1000,
                                .time_date_stamp = 7,
                                .name = u"C:\\Windows\\old.dll"}});
  // Both the path at 0x180 and the block at 0x800 lie above thread 7's stack pointer at 0x100. The
  // zeros around the path end the string.
  Bytes stack(0x4000, 0);
  const std::string_view path = "C:\\Users\\Alice\\AppData\\Local\\Quor\\quor.dat";
  std::copy(path.begin(), path.end(), stack.begin() + 0x180);
  const Bytes block = crash_info_block("opened C:\\Users\\Alice\\x");
  std::copy(block.begin(), block.end(), stack.begin() + 0x800);
  Bytes code(0x1000, 0xCC);
  // Thread 7 has a stack address but no stack bytes, so its descriptor has size 0 and the stack's
  // content comes from the memory list. Thread 8's stack pointer falls in that same memory range,
  // which makes both threads' stack regions the same.
  add_thread_list(b, {{.id = 7,
                       .teb = 0x7FFDE000,
                       .stack_start = kStackBase + 0x100,
                       .context = amd64_context(kCode + 0x234, kStackBase + 0x100)},
                      {.id = 8, .context = amd64_context(0x7FF800001000, kStackBase + 0x3000)}});
  // Holds the characters with a short JSON escape, two control characters without one, and 0x7f
  // and a non-ASCII letter, which need none.
  add_thread_names(b, {{8, u"render \"q\" \\ \b\t\n\f\r\x01\x1f\x7f\u00e9"}});
  ExceptionStream e{
      .thread_id = 7, .code = 0xC0000005, .address = kCode + 0x234, .number_parameters = 2};
  e.parameters[0] = 1;
  e.parameters[1] = 0x1000;
  add_exception(b, e, amd64_context(kCode + 0x234, kStackBase + 0x100));
  // State 0x10000 marks free memory; the report leaves that row out and keeps the committed one
  // (state 0x1000).
  add_memory_info_list(b, {{.base_address = 0, .region_size = 0x10000, .state = 0x10000},
                           {.base_address = 0x1000,
                            .allocation_base = 0x1000,
                            .allocation_protect = 4,
                            .region_size = 0x2000,
                            .state = 0x1000,
                            .protect = 4,
                            .type = 0x20000}});
  add_memory64_list(b, {{kStackBase, stack}, {kCode, code}});
  return b.build();
}

Bytes system_only_dump(bool swapped = false) {
  DumpBuilder b(swapped);
  // Four different bytes, so a byte order mistake shows in header_time and in the report id.
  b.time_date_stamp = 0x61626364;
  add_system_info(b, amd64_windows(), std::nullopt);
  return b.build();
}

class CrashReportTest : public ::testing::Test {
 protected:
  // The text is kept beside the parsed value because parsing hides how strings were escaped and
  // numbers written. ordered_json keeps the members in the order of the text.
  struct Report {
    std::string text;
    ordered_json json;
    std::string report_id;
  };

  fs::path write_dump(const Bytes& dump) {
    // The counter gives each dump of a test its own name, so that later ones do not replace
    // earlier ones.
    const fs::path path = dir_ / ("dump" + std::to_string(++count_) + ".dmp");
    qz::test::write_file(path, dump);
    return path;
  }

  // Builds the report of a dump and reads it back through zlib and the JSON reader. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value; after a failed build the
  // caller gets an empty report.
  Report report(const Bytes& dump, const AnalysisSettings& settings = test_settings()) {
    const fs::path path = write_dump(dump);
    auto built = build_crash_report(path, "1.2.0", settings);
    EXPECT_TRUE(built) << built.error();
    if (!built)
      return {};
    const std::optional<std::string> text = report_text(built->gzip);
    EXPECT_TRUE(text);
    auto json = qz::json::parse<ordered_json>(text.value_or(""));
    EXPECT_TRUE(json) << json.error();
    return {*text, json ? *json : ordered_json(), built->report_id};
  }

  TempDir dir_;
  int count_ = 0;
};

// A section without its stream is null when it is a single object and an empty list when it is a
// list; no member is left out.
TEST_F(CrashReportTest, SystemInfoOnlyDumpWritesNullsAndEmptyLists) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "PMDM" : "MDMP");
    const Report r = report(system_only_dump(swapped));
    const ordered_json& j = r.json;
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items())
      keys.push_back(key);
    // Compares the order as well as the names, which works because ordered_json does not sort its
    // keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "report_id", "client", "dump", "system",
                                              "process", "exception", "crash", "breadcrumbs",
                                              "modules", "unloaded_modules", "threads",
                                              "memory_map", "memory", "memory_truncated"}));
    EXPECT_TRUE(r.text.starts_with("{\"schema\":2,"));
    // The report id is the SHA-256 of 16 bytes: twelve zeros for this dump, then the header time
    // 0x61626364 in little-endian. The message is the same for the swapped dump, so the id follows
    // the values and not the file's byte order.
    const uint8_t message[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0x63, 0x62, 0x61};
    EXPECT_EQ(j["report_id"], to_hex(sha256(message)));
    EXPECT_EQ(r.report_id, j["report_id"]);
    EXPECT_EQ(j["client"].dump(), R"({"launcher_version":"1.2.0","generated_at":1700000000})");
    EXPECT_EQ(j["dump"]["header_time"], 0x61626364u);
    EXPECT_EQ(j["dump"]["dump_type"], 0x1965u);
    EXPECT_EQ(j["dump"]["wow64"], false);
    // Comparing the dumped text also pins the members' order. The version string joins the major,
    // minor and build numbers: 10, 0 and 19045.
    EXPECT_EQ(j["system"].dump(),
              R"({"architecture":9,"cpu":"amd64","os":"windows","os_version":"10.0.19045",)"
              R"("processor_count":8,"processor_level":6,"processor_revision":40458,)"
              R"("product_type":1,"platform_id":2,"suite_mask":256,"csd_version":null})");
    for (const char* member :
         {"\"process\":null", "\"exception\":null", "\"crash\":null", "\"breadcrumbs\":[]",
          "\"modules\":[]", "\"unloaded_modules\":[]", "\"threads\":[]", "\"memory_map\":[]",
          "\"memory\":[]", "\"memory_truncated\":false}"})
      EXPECT_NE(r.text.find(member), std::string::npos) << member;
  }
}

TEST_F(CrashReportTest, EverySectionOfARichDump) {
  const Report r = report(rich_dump());
  const ordered_json& j = r.json;
  EXPECT_EQ(j["process"].dump(), R"({"process_id":4242,"create_time":1699999000})");
  EXPECT_EQ(j["exception"]["name"], "EXCEPTION_ACCESS_VIOLATION");
  // The crash location below is derived from this address: 4198964 less the module's base 4194304
  // is 4660.
  EXPECT_EQ(j["exception"]["address"], kCode + 0x234);
  EXPECT_EQ(j["exception"]["parameters"].dump(), "[1,4096]");
  EXPECT_EQ(j["exception"]["context"]["arch"], "amd64");
  EXPECT_EQ(j["crash"].dump(), R"({"thread_id":7,"ip":4198964,"location":{"module":"quor.dat",)"
                               R"("offset":4660},"context_source":"exception"})");
  ASSERT_EQ(j["modules"].size(), 2u);
  // The time stamp 0x65000000 is 1694498816 in decimal. The version comes from the halves of the
  // two version words: 0x00010002 and 0x00030004 give 1.2.3.4. The debug file's path is redacted
  // like other texts.
  EXPECT_EQ(j["modules"][0].dump(),
            R"({"path":"C:\\Games\\quor.dat","base":4194304,"size":1048576,)"
            R"("time_date_stamp":1694498816,"checksum":0,"version":"1.2.3.4",)"
            R"("debug_file":"C:\\Users\\<user>\\quor.pdb",)"
            R"("debug_id":"123456789ABCDEF00123456789ABCDEF1a"})");
  // ntdll.dll was added without version information or a debug record, and each absent value is
  // null rather than an empty string.
  EXPECT_EQ(j["modules"][1]["version"], nullptr);
  EXPECT_EQ(j["modules"][1]["debug_file"], nullptr);
  EXPECT_EQ(j["modules"][1]["debug_id"], nullptr);
  EXPECT_EQ(j["unloaded_modules"].dump(),
            R"([{"name":"old.dll","base":268435456,"size":4096,"time_date_stamp":7}])");
  // A row is written as a bare array: base, allocation base, allocation protection, size, state,
  // protection, type. Here 8192 is the region size 0x2000.
  EXPECT_EQ(j["memory_map"].dump(), "[[4096,4096,4,8192,4096,4,131072]]");
  ASSERT_EQ(j["threads"].size(), 2u);
  EXPECT_EQ(j["threads"][0]["crashed"], true);
  // 536871168 is kStackBase + 0x100, the descriptor's start, and 0 its size.
  EXPECT_EQ(j["threads"][0]["stack_memory"].dump(), "[536871168,0]");
  EXPECT_EQ(j["threads"][1]["name"], "render \"q\" \\ \b\t\n\f\r\x01\x1f\x7f\u00e9");
  EXPECT_NE(r.text.find(R"("name":"render \"q\" \\ \b\t\n\f\r\u0001\u001f)"
                        "\x7f\u00e9\""),
            std::string::npos);
  // The stack may give other strings too, so the path is looked for among them and no count is
  // expected.
  bool path = false;
  for (const auto& s : j["threads"][0]["strings"])
    path = path || s["text"] == "C:\\Users\\<user>\\AppData\\Local\\Quor\\quor.dat";
  EXPECT_TRUE(path);
  ASSERT_EQ(j["breadcrumbs"].size(), 1u);
  EXPECT_EQ(j["breadcrumbs"][0]["address"], kStackBase + 0x800);
  // Thread 8's region covers the same bytes but comes later, so the block is reported once, under
  // the first thread.
  EXPECT_EQ(j["breadcrumbs"][0]["found_in"], "stack of thread 7");
  EXPECT_EQ(j["breadcrumbs"][0]["last_debug_string"], "opened C:\\Users\\<user>\\x");
  EXPECT_EQ(j["breadcrumbs"][0]["hook_bitmask"], 0x2Au);
  EXPECT_FALSE(j["memory"].empty());
  EXPECT_EQ(r.text.find("Alice"), std::string::npos) << "every text is redacted";
  EXPECT_EQ(r.text.find("alice"), std::string::npos);
}

TEST_F(CrashReportTest, ModuleNamesVersionsAndDebugIdentities) {
  const uint8_t guid[16] = {};
  // An NB10 record: the tag, four zero bytes, the signature 0x0BADBEEF in little-endian, then the
  // age 3. The identity is the signature in upper-case hex with the age behind it, "0BADBEEF3".
  Bytes nb10 = {'N', 'B', '1', '0', 0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0x0B, 3, 0, 0, 0};
  const std::string_view pdb = "old.pdb\0ignored";
  nb10.insert(nb10.end(), pdb.begin(), pdb.end());
  Bytes bad_utf8 = rsds_record(guid, 1, "a\xff.pdb");
  struct Case {
    const char* what;
    ModuleSpec module;
    ordered_json version, debug_file, debug_id;
  };
  // The debug id is the GUID's 32 hex digits followed by the age in hex without padding, so age 1
  // adds "1" and age 26 adds "1a". A version needs both the signature 0xFEEF04BD and structure
  // version 0x00010000; with 0x00020000 it is null. A record whose tag is RSDT gives neither a
  // file nor an id.
  const Case cases[] = {
      {"no version, no record",
       {.base = 0x1000, .size = 0x10, .name = u"quor.dat"},
       nullptr,
       nullptr,
       nullptr},
      {"version 1.2.3.4",
       {.name = u"C:\\Games\\quor.dat",
        .version_info = {.signature = 0xFEEF04BD,
                         .struct_version = 0x00010000,
                         .file_version_ms = 0x00010002,
                         .file_version_ls = 0x00030004}},
       "1.2.3.4",
       nullptr,
       nullptr},
      {"another structure version",
       {.version_info = {.signature = 0xFEEF04BD,
                         .struct_version = 0x00020000,
                         .file_version_ms = 1}},
       nullptr,
       nullptr,
       nullptr},
      {"age 1",
       {.cv_record = rsds_record(guid, 1, "a.pdb")},
       nullptr,
       "a.pdb",
       "000000000000000000000000000000001"},
      {"age 26",
       {.cv_record = rsds_record(guid, 26, "a.pdb")},
       nullptr,
       "a.pdb",
       "000000000000000000000000000000001a"},
      {"NB10", {.cv_record = nb10}, nullptr, "old.pdb", "0BADBEEF3"},
      {"lossy name",
       {.cv_record = bad_utf8},
       nullptr,
       "a\xEF\xBF\xBD.pdb",
       "000000000000000000000000000000001"},
      {"other record",
       {.cv_record = bytes_of("RSDT0123456789abcdef0123name")},
       nullptr,
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A dump per case, so the module looked at is the one at index 0.
    DumpBuilder b;
    add_module_list(b, {c.module});
    const ordered_json m = report(b.build()).json["modules"][0];
    EXPECT_EQ(m["version"], c.version);
    EXPECT_EQ(m["debug_file"], c.debug_file);
    EXPECT_EQ(m["debug_id"], c.debug_id);
  }
  // Only the file name of a module is given to the crash's location and the unloaded list.
  DumpBuilder b;
  add_module_list(b, {{.base = 0x1000, .size = 0x1000, .name = u"C:\\Games\\quor.dat"}});
  add_unloaded_module_list(b, {{.name = u"C:\\Games\\quor.dat"}, {.name = u"plain"}});
  const Report r = report(b.build());
  EXPECT_EQ(r.json["modules"][0]["path"], "C:\\Games\\quor.dat");
  EXPECT_EQ(r.json["modules"][0]["base"], 4096u);
  EXPECT_NE(r.text.find("\"base\":4096,"), std::string::npos) << "addresses are decimal";
  EXPECT_EQ(r.json["unloaded_modules"][0]["name"], "quor.dat");
  EXPECT_EQ(r.json["unloaded_modules"][1]["name"], "plain");
}

TEST_F(CrashReportTest, ExceptionParametersAndContexts) {
  struct Case {
    const char* what;
    uint32_t count;
    Bytes context;
    const char* parameters;
    ordered_json arch;
  };
  // The context decides the parameters' width: 0xFFFFFFFF80000000 becomes 0x80000000 (2147483648)
  // with an x86 context and stays whole with an amd64 one. A context of 100 bytes matches no known
  // layout, so it is reported as null and the parameter keeps its 64 bits. A declared count of 20
  // is held to the 15 slots the stream has.
  const Case cases[] = {
      {"x86 cuts to 32 bits", 1, x86_context(0x401000, 0x1000), "[2147483648]", "x86"},
      {"amd64 keeps 64", 1, amd64_context(0x401000, 0x1000), "[18446744071562067968]", "amd64"},
      {"no layout", 1, Bytes(100, 0), "[18446744071562067968]", nullptr},
      {"20 declared, 15 kept", 20, amd64_context(1, 2),
       "[18446744071562067968,1,2,3,4,5,6,7,8,9,10,11,12,13,14]", "amd64"},
      {"none", 0, amd64_context(1, 2), "[]", "amd64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No exception name is known for this code, so the report's name is null.
    ExceptionStream e{.thread_id = 3, .code = 0x12345678, .number_parameters = c.count};
    e.parameters[0] = 0xFFFFFFFF80000000;
    // Slot 0 holds the wide value and the others their own index, which shows in the report that
    // order and count are kept.
    for (uint64_t i = 1; i < 15; ++i)
      e.parameters[i] = i;
    DumpBuilder b;
    add_exception(b, e, c.context);
    const Report r = report(b.build());
    const ordered_json& x = r.json["exception"];
    EXPECT_EQ(x["parameters"].dump(), c.parameters);
    EXPECT_EQ(x["name"], nullptr);
    // For an unknown layout the context itself is null, so there is no "arch" member to ask for.
    EXPECT_EQ(c.arch.is_null() ? x["context"] : x["context"]["arch"], c.arch);
    if (!c.arch.is_null()) {
      // Base64 writes 4 characters for each 3 bytes begun, padding included: 100 bytes would give
      // (100 + 2) / 3 * 4 = 136.
      EXPECT_EQ(x["context"]["raw"].get<std::string>().size(), (c.context.size() + 2) / 3 * 4);
    }
    // Looks at the text itself, where the large values have to stand as plain decimal integers.
    EXPECT_NE(r.text.find(std::string("\"parameters\":") + c.parameters), std::string::npos);
  }
}

TEST_F(CrashReportTest, Wow64NeedsAmd64AndWow64CpuInAnyCase) {
  struct Case {
    const char* what;
    std::optional<uint16_t> architecture;
    std::u16string module;
    bool wow64;
  };
  // The flag needs two things: architecture 9 and a module whose file name is wow64cpu.dll in any
  // case, with or without a folder. Each false case breaks just one of them.
  const Case cases[] = {
      {"amd64 with WOW64CPU.DLL", 9, u"C:\\Windows\\System32\\WOW64CPU.DLL", true},
      {"amd64 with wow64cpu.dll", 9, u"wow64cpu.dll", true},
      {"architecture 0", 0, u"C:\\Windows\\System32\\WOW64CPU.DLL", false},
      {"no system information", std::nullopt, u"wow64cpu.dll", false},
      {"another module", 9, u"wow64.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DumpBuilder b;
    // Without a value the system information stream is left out altogether, which is not the same
    // as architecture 0.
    if (c.architecture) {
      SystemInfo s = amd64_windows();
      s.processor_architecture = *c.architecture;
      add_system_info(b, s, std::nullopt);
    }
    add_module_list(b, {{.base = 0x1000, .size = 0x1000, .name = c.module}});
    EXPECT_EQ(report(b.build()).json["dump"]["wow64"], c.wow64);
  }
}

TEST_F(CrashReportTest, ProcessFieldsFollowTheirFlags) {
  struct Case {
    uint32_t flags;
    const char* process;
  };
  // Bit 1 of the flags vouches for the process id and bit 2 for the creation time. Both values are
  // in the stream in all three cases, so a null comes from the flag alone. As the stream exists,
  // the section is an object even with no flag set.
  for (const Case& c : {Case{0, R"({"process_id":null,"create_time":null})"},
                        Case{1, R"({"process_id":4242,"create_time":null})"},
                        Case{2, R"({"process_id":null,"create_time":1699999000})"}}) {
    DumpBuilder b;
    add_misc_info(b, {.size_of_info = 24,
                      .flags1 = c.flags,
                      .process_id = 4242,
                      .process_create_time = 1699999000});
    EXPECT_EQ(report(b.build()).json["process"].dump(), c.process);
  }
}

TEST_F(CrashReportTest, UserAndHostNamesAreMasked) {
  DumpBuilder b;
  // The lower-case "alice" inside a longer folder name is masked too: the match is by substring
  // and ignores case.
  add_module_list(b, {{.name = u"D:\\alice-games\\DESK-01\\quor.dat"}});
  AnalysisSettings settings = test_settings();
  EXPECT_EQ(report(b.build(), settings).json["modules"][0]["path"],
            "D:\\<user>-games\\<host>\\quor.dat");
  // A user name of one letter gives no redaction pair, since it would mask that letter all over
  // the report. With no host name either, the path comes out unchanged.
  settings.identity = {"A", std::nullopt};
  EXPECT_EQ(report(b.build(), settings).json["modules"][0]["path"],
            "D:\\alice-games\\DESK-01\\quor.dat");
}

TEST(RedactionIdentityTest, PairsFromUserAndHost) {
  struct Case {
    const char* what;
    RedactionIdentity identity;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  // Needles are lower-cased and need at least two bytes. The length counts bytes, not characters:
  // a single accented capital of two bytes (C3 89) is kept and lower-cased to C3 A9. A name that
  // is not valid UTF-8 gives no pair, and the other name is unaffected.
  const Case cases[] = {
      {"both", {"Alice", "DESK-01"}, {{"alice", "<user>"}, {"desk-01", "<host>"}}},
      {"one letter", {"A", "DESK-01"}, {{"desk-01", "<host>"}}},
      {"two bytes", {"Al", std::nullopt}, {{"al", "<user>"}}},
      {"invalid UTF-8", {"Al\xff", "\xc3"}, {}},
      {"one character of two bytes", {"\xc3\x89", std::nullopt}, {{"\xc3\xa9", "<user>"}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const RedactionPair& p : redaction_pairs(c.identity))
      pairs.emplace_back(p.needle, p.replacement);
    EXPECT_EQ(pairs, c.pairs) << c.what;
  }
}

TEST(RedactionIdentityTest, EnvironmentOrderThenTheSystemsNames) {
  {
    // USERNAME and USER are both set, to different values, so the result shows which of them comes
    // first.
    test::ScopedEnv username("USERNAME", "winuser");
    test::ScopedEnv user("USER", "unixuser");
    test::ScopedEnv computer("COMPUTERNAME", "WINHOST");
    const RedactionIdentity id = current_redaction_identity();
    EXPECT_EQ(id.user, "winuser");
    EXPECT_EQ(id.host, "WINHOST");
  }
  // These two stay unset for the rest of the test, so that the cases below reach the later
  // sources.
  test::ScopedEnv username("USERNAME", std::nullopt);
  test::ScopedEnv computer("COMPUTERNAME", std::nullopt);
  {
    test::ScopedEnv user("USER", std::nullopt);
    // With USERNAME and USER unset, LOGNAME is the last variable asked before the system's own
    // account name.
    test::ScopedEnv logname("LOGNAME", "logged");
    EXPECT_EQ(current_redaction_identity().user, "logged");
  }
  test::ScopedEnv user("USER", std::nullopt);
  test::ScopedEnv logname("LOGNAME", std::nullopt);
  const RedactionIdentity id = current_redaction_identity();
  EXPECT_TRUE(id.user && !id.user->empty()) << "the account's name";
  // The buffer starts as zeros and gethostname gets one byte less than its size, so the name is
  // terminated even if it was cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // The host name is expected only up to its first dot: "desk.lan" gives "desk". Without a dot
  // find returns npos and substr keeps the whole name.
  EXPECT_EQ(id.host, std::string(host).substr(0, std::string(host).find('.')));
}

TEST(ReportJsonTest, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\u00e9\u4e2d/", "\"\u00e9\u4e2d/\""},
      {"a\"b\\c", R"("a\"b\\c")"},
  };
  for (const Case& c : cases) {
    GzipStream gzip;
    ReportJson json(gzip);
    json.string(c.text);
    auto bytes = gzip.finish();
    ASSERT_TRUE(bytes);
    // Checked in both directions: the exact text first, then that the JSON reader turns it back
    // into the original string.
    EXPECT_EQ(report_text(*bytes), c.json);
    auto back = qz::json::parse<ordered_json>(c.json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.text);
  }
}

TEST(GzipStreamTest, HeaderAndMember) {
  GzipStream gzip;
  std::string text;
  // More than 100 KB of text, so the stream has far more to handle than a short report. The
  // largest product, 19999 * 7919, still fits an int.
  for (int i = 0; i < 20000; ++i)
    text += std::to_string(i * 7919) + ",";
  gzip.write(text);
  auto bytes = gzip.finish();
  ASSERT_TRUE(bytes);
  // The ten header bytes: the gzip magic, method 8 (deflate), no flags, a zero time, no extra
  // flags and 0xFF for an unknown system. With no time or file name in it, the header does not
  // differ from run to run.
  EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 10),
            (Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(report_text(*bytes), text);
  EXPECT_LT(bytes->size(), text.size() / 2);
}

TEST_F(CrashReportTest, FailuresOfTheFile) {
  // Gives the error text, or "built" for a report that was made, so an unexpected success fails
  // the comparison with a readable value.
  auto fails = [&](const fs::path& path) {
    auto built = build_crash_report(path, "1.2.0", test_settings());
    return built ? std::string("built") : built.error();
  };
  EXPECT_EQ(fails(dir_ / "missing.dmp"), "No such file or directory (os error 2)");
  EXPECT_EQ(fails(dir_ / "no-folder" / "x.dmp"), "No such file or directory (os error 2)");
  EXPECT_EQ(fails(write_dump({})), "Missing minidump header (empty minidump?)");
  // The header is 32 bytes long: 31 bytes count as a missing header, while 32 are read and then
  // refused for their signature.
  EXPECT_EQ(fails(write_dump(Bytes(31, 'M'))), "Missing minidump header (empty minidump?)");
  EXPECT_EQ(fails(write_dump(Bytes(32, 'M'))), "Header mismatch");
  Bytes version = system_only_dump();
  // Offset 4 holds the low byte of the version, which is 0x93 in a minidump.
  version[4] = 0x94;
  EXPECT_EQ(fails(write_dump(version)), "Minidump version mismatch");
  Bytes directory = system_only_dump();
  // Offset 8 is the low byte of the stream count. At 12 bytes an entry, 255 streams need a
  // directory of 3060 bytes, more than this small dump holds.
  directory[8] = 0xFF;
  EXPECT_EQ(fails(write_dump(directory)), "Missing stream directory (heavily truncated minidump?)");
  // A FIFO without a writer is refused at once instead of waiting for one.
  ASSERT_EQ(mkfifo((dir_ / "fifo.dmp").c_str(), 0600), 0);
  EXPECT_EQ(fails(dir_ / "fifo.dmp"), "not a regular file");
  EXPECT_EQ(fails(dir_.path()), "not a regular file");
  // The link's target is a good dump, so the refusal is for the link itself; the system's text
  // shows it is not followed.
  fs::create_symlink(write_dump(rich_dump()), dir_ / "link.dmp");
  EXPECT_EQ(fails(dir_ / "link.dmp"), "Too many levels of symbolic links (os error 40)");
}

TEST_F(CrashReportTest, TheDumpIsLeftAsItWas) {
  const Bytes dump = rich_dump();
  const fs::path path = write_dump(dump);
  // Modification and change times are compared to the nanosecond. The change time would also
  // reveal a change of mode or owner that leaves the content alone. The access time is left out,
  // as reading a file may move it.
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.push_back(e.path().filename());
    return names;
  };
  // Listed after the dump is written and before the report is built, so a difference can only come
  // from building it.
  const std::vector<std::string> listed = entries();
  auto built = build_crash_report(path, "1.2.0", test_settings());
  ASSERT_TRUE(built) << built.error();
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(qz::test::read_file_bytes(path), dump);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(entries(), listed) << "the snapshot leaves no file behind";
  const ordered_json j = qz::json::parse<ordered_json>(*report_text(built->gzip)).value();
  EXPECT_EQ(j["dump"]["file_name"], path.filename().string());
  EXPECT_EQ(j["dump"]["size"], dump.size());
  // written_at is the file's modification time in whole seconds.
  EXPECT_EQ(j["dump"]["written_at"], static_cast<uint64_t>(before.st_mtim.tv_sec));
}

// The report reads a private copy: a dump that another program cuts short or rewrites meanwhile
// changes nothing that was read (a mapping of the dump itself would fault on the lost pages).
TEST_F(CrashReportTest, TheSnapshotOutlivesChangesToTheDump) {
  const Bytes dump = rich_dump();
  const fs::path path = write_dump(dump);
  auto snapshot = open_dump_snapshot(path);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Cutting the file comes first, then a rewrite to the same size with zeros: the first would show
  // as lost pages, the second as changed bytes.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(Bytes(snapshot->bytes().begin(), snapshot->bytes().end()), dump);
  qz::test::write_file(path, Bytes(dump.size(), 0));
  EXPECT_EQ(Bytes(snapshot->bytes().begin(), snapshot->bytes().end()), dump);
  // An empty file opens as an empty snapshot, though a mapping of zero bytes is an error on Linux.
  // The refusal of an empty dump therefore comes from the analysis, with its text about the
  // missing header.
  auto empty = open_dump_snapshot(write_dump({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
}

TEST_F(CrashReportTest, WrittenAtBefore1970IsZeroAndNamesAreLossy) {
  // Linux takes any byte but a slash and NUL in a file name, so the name can hold 0xff, which is
  // not UTF-8. The report shows it as U+FFFD (EF BF BD).
  const fs::path path = dir_ / "quor\xff.dmp";
  qz::test::write_file(path, system_only_dump());
  const struct timespec times[2] = {{-100, 0}, {-100, 0}};
  // Comes after the file is written, since writing sets the modification time anew. 100 seconds
  // before 1970 is a negative time, reported as 0.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto built = build_crash_report(path, "1.2.0", test_settings());
  ASSERT_TRUE(built) << built.error();
  const ordered_json j = qz::json::parse<ordered_json>(*report_text(built->gzip)).value();
  EXPECT_EQ(j["dump"]["written_at"], 0u);
  EXPECT_EQ(j["dump"]["file_name"], "quor\xEF\xBF\xBD.dmp");
}

// The Python reader over reports the driver prints: a rich dump in both byte orders, a dump with
// only system information, and one of an x86 exception.
TEST_F(CrashReportTest, PythonReadsTheDriversReports) {
  // With the x86 context this parameter is cut to 32 bits, so the Python reader sees that path as
  // well.
  ExceptionStream e{.thread_id = 3, .code = 0xC0000094, .number_parameters = 1};
  e.parameters[0] = 0xFFFFFFFF80000000;
  DumpBuilder x86;
  add_exception(x86, e, x86_context(0x401000, 0x1000));
  std::vector<std::string> reports;
  for (const Bytes& dump : {rich_dump(), rich_dump(true), system_only_dump(), x86.build()}) {
    const fs::path path = write_dump(dump);
    // The user and host names are passed as arguments, so the result does not depend on the
    // account the test runs under.
    const test::CommandOutput out =
        test::run_program({QZ_CRASH_REPORT_DRIVER, path.string(), "1.2.0", "Alice", "DESK-01"});
    ASSERT_EQ(out.status, 0);
    const fs::path report = path.string() + ".json.gz";
    qz::test::write_file(report, out.out);
    reports.push_back(report.string());
  }
  std::vector<std::string> peer = {"/usr/bin/python3",
                                   std::string(QZ_SOURCE_DIR) + "/tests/crash_report_peer.py"};
  peer.insert(peer.end(), reports.begin(), reports.end());
  const test::CommandOutput checked = test::run_program(peer);
  EXPECT_EQ(checked.status, 0) << checked.out;
  // One line for each of the four reports; the exit status alone would not show that a report was
  // passed over.
  EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), 4) << checked.out;
}

TEST_F(CrashReportTest, TheDriverPrintsFailures) {
  // The shell joins the driver's error output to the captured output. The dump's path arrives as
  // "$0", outside the script's text, so its characters need no quoting.
  const test::CommandOutput out = test::run_program(
      {"/bin/sh", "-c", std::string(QZ_CRASH_REPORT_DRIVER) + " \"$0\" 1.2.0 2>&1",
       (dir_ / "missing.dmp").string()});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace qz::crash
