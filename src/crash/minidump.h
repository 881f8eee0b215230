// The Windows minidump reader: the header check, the stream directory and the standard streams a
// crash report is built from, read in place from the dump's bytes.
//
// Only the header check fails. After it every read is checked against the data: a stream, string,
// record or memory range that lies partly outside the data, or that cannot be parsed, is absent
// (an empty optional), and nothing else changes. Counts are checked against their stream's size
// before anything is allocated. A dump marked "PMDM" has every integer of its header, directory,
// streams and strings byte-swapped; its CodeView records, context records and memory are stored
// as written (little-endian) and handed out as they are.
//
// Threads: a Minidump is read-only after `open_minidump`; any thread may read it while the bytes
// it views stay alive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "crash/dump_bytes.h"
#include "crash/dump_memory.h"

namespace qz::crash {

// Stream types of the directory.
namespace stream_type {
inline constexpr uint32_t kThreadList = 3;
inline constexpr uint32_t kModuleList = 4;
inline constexpr uint32_t kMemoryList = 5;
inline constexpr uint32_t kException = 6;
inline constexpr uint32_t kSystemInfo = 7;
inline constexpr uint32_t kMemory64List = 9;
inline constexpr uint32_t kUnloadedModuleList = 14;
inline constexpr uint32_t kMiscInfo = 15;
inline constexpr uint32_t kMemoryInfoList = 16;
inline constexpr uint32_t kThreadNames = 24;
}  // namespace stream_type

struct MinidumpHeader {
  bool swapped = false;  // "PMDM"
  uint32_t version = 0;
  uint32_t stream_count = 0;
  uint32_t directory_rva = 0;
  uint32_t checksum = 0;
  uint32_t time_date_stamp = 0;
  uint64_t flags = 0;
  bool operator==(const MinidumpHeader&) const = default;
};

// A MINIDUMP_LOCATION_DESCRIPTOR: size and offset of something in the dump.
struct Location {
  uint32_t size = 0;
  uint32_t rva = 0;
  bool operator==(const Location&) const = default;
};

struct SystemInfo {
  uint16_t processor_architecture = 0;
  uint16_t processor_level = 0;
  uint16_t processor_revision = 0;
  uint8_t number_of_processors = 0;
  uint8_t product_type = 0;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t build_number = 0;
  uint32_t platform_id = 0;
  uint32_t csd_version_rva = 0;
  uint16_t suite_mask = 0;
  // The service-pack text: none for RVA 0 or a string that cannot be read, "" for an empty one.
  std::optional<std::string> csd_version = std::nullopt;
  bool operator==(const SystemInfo&) const = default;
};

// MINIDUMP_MISC_INFO: the fields of its first 24 bytes.
struct MiscInfo {
  uint32_t size_of_info = 0;
  uint32_t flags1 = 0;
  uint32_t process_id = 0;
  uint32_t process_create_time = 0;
  uint32_t process_user_time = 0;
  uint32_t process_kernel_time = 0;
  bool operator==(const MiscInfo&) const = default;
};

struct ExceptionStream {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t record_address = 0;  // the record's ExceptionRecord member
  uint64_t address = 0;
  uint32_t number_parameters = 0;  // as stored, may exceed the 15 held
  uint64_t parameters[15] = {};
  Location context_location = {};
  // The context record's bytes, absent when the location does not lie inside the data.
  std::optional<std::span<const uint8_t>> context = std::nullopt;
};

struct ThreadEntry {
  uint32_t id = 0;
  uint32_t suspend_count = 0;
  uint32_t priority_class = 0;
  uint32_t priority = 0;
  uint64_t teb = 0;
  uint64_t stack_start = 0;      // the Stack descriptor's StartOfMemoryRange
  Location stack_location = {};  // its DataSize and Rva
  Location context_location = {};
  std::optional<std::span<const uint8_t>> stack = std::nullopt;
  std::optional<std::span<const uint8_t>> context = std::nullopt;
};

// VS_FIXEDFILEINFO, every member.
struct FixedFileInfo {
  uint32_t signature = 0;
  uint32_t struct_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  uint32_t file_flags_mask = 0;
  uint32_t file_flags = 0;
  uint32_t file_os = 0;
  uint32_t file_type = 0;
  uint32_t file_subtype = 0;
  uint32_t file_date_ms = 0;
  uint32_t file_date_ls = 0;
  bool operator==(const FixedFileInfo&) const = default;
};

struct ModuleEntry {
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t checksum = 0;
  uint32_t time_date_stamp = 0;
  uint32_t name_rva = 0;
  std::optional<std::string> name = std::nullopt;  // the full name, absent when it cannot be read
  FixedFileInfo version_info = {};
  Location cv_location = {};
  // The CodeView record's bytes as stored, absent when empty or outside the data.
  std::optional<std::span<const uint8_t>> cv_record = std::nullopt;
};

struct UnloadedModule {
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t checksum = 0;
  uint32_t time_date_stamp = 0;
  uint32_t name_rva = 0;
  std::optional<std::string> name = std::nullopt;
  bool operator==(const UnloadedModule&) const = default;
};

struct MemoryInfo {
  uint64_t base_address = 0;
  uint64_t allocation_base = 0;
  uint32_t allocation_protect = 0;
  uint64_t region_size = 0;
  uint32_t state = 0;
  uint32_t protect = 0;
  uint32_t type = 0;
  bool operator==(const MemoryInfo&) const = default;
};

// The ThreadNames stream: a name by thread id, the first entry for an id counting (its name
// absent when it cannot be read).
using ThreadNames = std::map<uint32_t, std::optional<std::string>>;

class Minidump {
 public:
  const MinidumpHeader& header() const { return header_; }
  std::span<const uint8_t> data() const { return bytes_.data(); }

  // The bytes of the last directory entry of `type`, absent when there is none or it lies partly
  // outside the data.
  std::optional<std::span<const uint8_t>> stream(uint32_t type) const;
  // The bytes a location names, absent when they lie partly outside the data.
  std::optional<std::span<const uint8_t>> bytes_at(Location location) const;
  // The MINIDUMP_STRING at `rva` in UTF-8, unpaired surrogates as U+FFFD.
  std::optional<std::string> string_at(uint64_t rva) const;

  std::optional<SystemInfo> system_info() const;
  std::optional<MiscInfo> misc_info() const;
  std::optional<ExceptionStream> exception() const;
  std::optional<std::vector<ThreadEntry>> thread_list() const;
  std::optional<ThreadNames> thread_names() const;
  std::optional<std::vector<ModuleEntry>> module_list() const;
  std::optional<std::vector<UnloadedModule>> unloaded_module_list() const;
  std::optional<std::vector<MemoryInfo>> memory_info_list() const;
  // The ranges of each memory stream in stream order, those outside the data left out.
  std::optional<std::vector<MemoryRange>> memory_list() const;
  std::optional<std::vector<MemoryRange>> memory64_list() const;
  // The dump memory: the Memory64List when it can be read, else the MemoryList, else none.
  std::optional<DumpMemory> memory() const;

 private:
  friend Result<Minidump> open_minidump(std::span<const uint8_t> data);
  Minidump(DumpBytes bytes, MinidumpHeader header) : bytes_(bytes), header_(header) {}

  DumpBytes bytes_;
  MinidumpHeader header_;
  std::map<uint32_t, Location> streams_;  // by type, the later entry of a type kept
};

// Checks the header and indexes the stream directory of the dump in `data`, which must outlive
// the result. Fails with "Missing minidump header (empty minidump?)" under 32 bytes, "Header
// mismatch" for a signature neither "MDMP" nor "PMDM", "Minidump version mismatch" when the low
// 16 bits of the version are not 0xA793, and "Missing stream directory (heavily truncated
// minidump?)" when the directory does not lie inside the data.
Result<Minidump> open_minidump(std::span<const uint8_t> data);

}  // namespace qz::crash
