#include "crash/minidump.h"

#include <string>
#include <utility>

#include "base/utf16.h"

namespace qz::crash {
namespace {

constexpr uint32_t kSignature = 0x504D444D;         // "MDMP" read little-endian
constexpr uint32_t kSwappedSignature = 0x4D444D50;  // "PMDM"
constexpr uint32_t kVersion = 0xA793;

constexpr size_t kHeaderSize = 32;
constexpr size_t kDirectoryEntrySize = 12;
constexpr size_t kSystemInfoSize = 56;
constexpr size_t kMiscInfoSize = 24;
constexpr size_t kExceptionSize = 168;
constexpr size_t kThreadSize = 48;
constexpr size_t kThreadNameSize = 12;
constexpr size_t kModuleSize = 108;
constexpr size_t kMemoryDescriptorSize = 16;
constexpr size_t kUnloadedHeaderSize = 12;
constexpr size_t kUnloadedModuleSize = 24;
constexpr size_t kMemoryInfoHeaderSize = 16;
constexpr size_t kMemoryInfoSize = 48;

// Where the entries of a list with a 32-bit count begin: after the count, or after 4 padding
// bytes when the stream is exactly that much longer. None when `count` entries do not fit.
std::optional<uint64_t> list_start(uint64_t stream_size, uint64_t count, uint64_t entry_size) {
  if (stream_size < 4)
    return std::nullopt;
  const uint64_t needed = count * entry_size;  // count < 2^32, entry_size < 2^8
  if (stream_size >= 8 && stream_size - 8 == needed)
    return 8;
  if (stream_size - 4 >= needed)
    return 4;
  return std::nullopt;
}

// Every integer read below lies inside a stream whose size was checked first.
struct Fields {
  const DumpBytes& bytes;
  uint16_t u16(uint64_t offset) const { return *bytes.u16(offset); }
  uint32_t u32(uint64_t offset) const { return *bytes.u32(offset); }
  uint64_t u64(uint64_t offset) const { return *bytes.u64(offset); }
  Location location(uint64_t offset) const { return {u32(offset), u32(offset + 4)}; }
};

// Calls `entry(fields, offset)` for each entry of a list stream with a 32-bit count, in order.
// False, calling nothing, when the stream is absent or its count of entries does not fit it.
template <class Entry>
bool for_each_list_entry(std::optional<std::span<const uint8_t>> body,
                         bool swapped,
                         uint64_t entry_size,
                         Entry entry) {
  if (!body)
    return false;
  const DumpBytes s(*body, swapped);
  const Fields f{s};
  const uint32_t count = body->size() >= 4 ? f.u32(0) : 0;
  const std::optional<uint64_t> start = list_start(body->size(), count, entry_size);
  if (!start)
    return false;
  for (uint32_t i = 0; i < count; ++i)
    entry(f, *start + uint64_t{i} * entry_size);
  return true;
}

}  // namespace

Result<Minidump> open_minidump(std::span<const uint8_t> data) {
  if (data.size() < kHeaderSize)
    return fail("Missing minidump header (empty minidump?)");
  const uint32_t signature = *DumpBytes(data, false).u32(0);
  if (signature != kSignature && signature != kSwappedSignature)
    return fail("Header mismatch");
  const DumpBytes bytes(data, signature == kSwappedSignature);
  const Fields f{bytes};
  MinidumpHeader header;
  header.swapped = bytes.swapped();
  header.version = f.u32(4);
  header.stream_count = f.u32(8);
  header.directory_rva = f.u32(12);
  header.checksum = f.u32(16);
  header.time_date_stamp = f.u32(20);
  header.flags = f.u64(24);
  if ((header.version & 0xFFFF) != kVersion)
    return fail("Minidump version mismatch");
  if (!bytes.holds(header.directory_rva, uint64_t{header.stream_count} * kDirectoryEntrySize))
    return fail("Missing stream directory (heavily truncated minidump?)");
  Minidump dump(bytes, header);
  for (uint32_t i = 0; i < header.stream_count; ++i) {
    const uint64_t entry = header.directory_rva + uint64_t{i} * kDirectoryEntrySize;
    dump.streams_[f.u32(entry)] = f.location(entry + 4);
  }
  return dump;
}

std::optional<std::span<const uint8_t>> Minidump::stream(uint32_t type) const {
  auto found = streams_.find(type);
  if (found == streams_.end())
    return std::nullopt;
  return bytes_at(found->second);
}

std::optional<std::span<const uint8_t>> Minidump::bytes_at(Location location) const {
  return bytes_.slice(location.rva, location.size);
}

std::optional<std::string> Minidump::string_at(uint64_t rva) const {
  const std::optional<uint32_t> length = bytes_.u32(rva);
  if (!length || !bytes_.holds(rva + 4, *length))
    return std::nullopt;
  std::u16string units(*length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(*bytes_.u16(rva + 4 + 2 * i));
  return utf16::to_utf8_lossy(units);
}

std::optional<SystemInfo> Minidump::system_info() const {
  const auto body = stream(stream_type::kSystemInfo);
  if (!body || body->size() < kSystemInfoSize)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  SystemInfo info;
  info.processor_architecture = f.u16(0);
  info.processor_level = f.u16(2);
  info.processor_revision = f.u16(4);
  info.number_of_processors = (*body)[6];
  info.product_type = (*body)[7];
  info.major_version = f.u32(8);
  info.minor_version = f.u32(12);
  info.build_number = f.u32(16);
  info.platform_id = f.u32(20);
  info.csd_version_rva = f.u32(24);
  info.suite_mask = f.u16(28);
  if (info.csd_version_rva != 0)
    info.csd_version = string_at(info.csd_version_rva);
  return info;
}

std::optional<MiscInfo> Minidump::misc_info() const {
  const auto body = stream(stream_type::kMiscInfo);
  if (!body || body->size() < kMiscInfoSize)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  return MiscInfo{f.u32(0), f.u32(4), f.u32(8), f.u32(12), f.u32(16), f.u32(20)};
}

std::optional<ExceptionStream> Minidump::exception() const {
  const auto body = stream(stream_type::kException);
  if (!body || body->size() < kExceptionSize)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  ExceptionStream e;
  e.thread_id = f.u32(0);
  e.code = f.u32(8);
  e.flags = f.u32(12);
  e.record_address = f.u64(16);
  e.address = f.u64(24);
  e.number_parameters = f.u32(32);
  for (size_t i = 0; i < 15; ++i)
    e.parameters[i] = f.u64(40 + 8 * i);
  e.context_location = f.location(160);
  e.context = bytes_at(e.context_location);
  return e;
}

std::optional<std::vector<ThreadEntry>> Minidump::thread_list() const {
  std::vector<ThreadEntry> threads;
  const auto read_thread = [&](const Fields& f, uint64_t at) {
    ThreadEntry& t = threads.emplace_back();
    t.id = f.u32(at);
    t.suspend_count = f.u32(at + 4);
    t.priority_class = f.u32(at + 8);
    t.priority = f.u32(at + 12);
    t.teb = f.u64(at + 16);
    t.stack_start = f.u64(at + 24);
    t.stack_location = f.location(at + 32);
    t.context_location = f.location(at + 40);
    t.stack = bytes_at(t.stack_location);
    t.context = bytes_at(t.context_location);
  };
  if (!for_each_list_entry(stream(stream_type::kThreadList), bytes_.swapped(), kThreadSize,
                           read_thread))
    return std::nullopt;
  return threads;
}

std::optional<ThreadNames> Minidump::thread_names() const {
  const auto body = stream(stream_type::kThreadNames);
  if (!body || body->size() < 4)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  const uint32_t count = f.u32(0);
  if ((body->size() - 4) / kThreadNameSize < count)
    return std::nullopt;
  ThreadNames names;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 4 + uint64_t{i} * kThreadNameSize;
    const uint32_t id = f.u32(at);
    if (!names.contains(id))
      names.emplace(id, string_at(f.u64(at + 4)));
  }
  return names;
}

std::optional<std::vector<ModuleEntry>> Minidump::module_list() const {
  std::vector<ModuleEntry> modules;
  const auto read_module = [&](const Fields& f, uint64_t at) {
    ModuleEntry& m = modules.emplace_back();
    m.base = f.u64(at);
    m.size = f.u32(at + 8);
    m.checksum = f.u32(at + 12);
    m.time_date_stamp = f.u32(at + 16);
    m.name_rva = f.u32(at + 20);
    m.name = string_at(m.name_rva);
    uint32_t* version[] = {&m.version_info.signature,
                           &m.version_info.struct_version,
                           &m.version_info.file_version_ms,
                           &m.version_info.file_version_ls,
                           &m.version_info.product_version_ms,
                           &m.version_info.product_version_ls,
                           &m.version_info.file_flags_mask,
                           &m.version_info.file_flags,
                           &m.version_info.file_os,
                           &m.version_info.file_type,
                           &m.version_info.file_subtype,
                           &m.version_info.file_date_ms,
                           &m.version_info.file_date_ls};
    for (size_t k = 0; k < std::size(version); ++k)
      *version[k] = f.u32(at + 24 + 4 * k);
    m.cv_location = f.location(at + 76);
    if (m.cv_location.size > 0)
      m.cv_record = bytes_at(m.cv_location);
  };
  if (!for_each_list_entry(stream(stream_type::kModuleList), bytes_.swapped(), kModuleSize,
                           read_module))
    return std::nullopt;
  return modules;
}

std::optional<std::vector<UnloadedModule>> Minidump::unloaded_module_list() const {
  const auto body = stream(stream_type::kUnloadedModuleList);
  if (!body || body->size() < kUnloadedHeaderSize)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  const uint32_t header_size = f.u32(0);
  const uint32_t entry_size = f.u32(4);
  const uint32_t count = f.u32(8);
  if (header_size < kUnloadedHeaderSize || entry_size < kUnloadedModuleSize ||
      header_size > body->size() || (body->size() - header_size) / entry_size < count)
    return std::nullopt;
  std::vector<UnloadedModule> modules(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = header_size + uint64_t{i} * entry_size;
    UnloadedModule& m = modules[i];
    m.base = f.u64(at);
    m.size = f.u32(at + 8);
    m.checksum = f.u32(at + 12);
    m.time_date_stamp = f.u32(at + 16);
    m.name_rva = f.u32(at + 20);
    m.name = string_at(m.name_rva);
  }
  return modules;
}

std::optional<std::vector<MemoryInfo>> Minidump::memory_info_list() const {
  const auto body = stream(stream_type::kMemoryInfoList);
  if (!body || body->size() < kMemoryInfoHeaderSize)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  const uint32_t header_size = f.u32(0);
  const uint32_t entry_size = f.u32(4);
  const uint64_t count = f.u64(8);
  if (header_size < kMemoryInfoHeaderSize || entry_size < kMemoryInfoSize ||
      header_size > body->size() || (body->size() - header_size) / entry_size < count)
    return std::nullopt;
  std::vector<MemoryInfo> rows(static_cast<size_t>(count));
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint64_t at = header_size + uint64_t{i} * entry_size;
    rows[i] = MemoryInfo{f.u64(at),      f.u64(at + 8),  f.u32(at + 16), f.u64(at + 24),
                         f.u32(at + 32), f.u32(at + 36), f.u32(at + 40)};
  }
  return rows;
}

std::optional<std::vector<MemoryRange>> Minidump::memory_list() const {
  std::vector<MemoryRange> ranges;
  const auto read_range = [&](const Fields& f, uint64_t at) {
    if (const auto memory = bytes_at(f.location(at + 8)))
      ranges.push_back({f.u64(at), *memory});
  };
  if (!for_each_list_entry(stream(stream_type::kMemoryList), bytes_.swapped(),
                           kMemoryDescriptorSize, read_range))
    return std::nullopt;
  return ranges;
}

std::optional<std::vector<MemoryRange>> Minidump::memory64_list() const {
  const auto body = stream(stream_type::kMemory64List);
  if (!body || body->size() < 16)
    return std::nullopt;
  const DumpBytes s(*body, bytes_.swapped());
  const Fields f{s};
  const uint64_t count = f.u64(0);
  if ((body->size() - 16) / kMemoryDescriptorSize < count)
    return std::nullopt;
  // The ranges' bytes lie one after another from the base offset.
  uint64_t offset = f.u64(8);
  std::vector<MemoryRange> ranges;
  ranges.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = 16 + i * kMemoryDescriptorSize;
    const uint64_t size = f.u64(at + 8);
    if (const auto memory = bytes_.slice(offset, size))
      ranges.push_back({f.u64(at), *memory});
    if (size > UINT64_MAX - offset)
      break;  // every later range lies past any data
    offset += size;
  }
  return ranges;
}

std::optional<DumpMemory> Minidump::memory() const {
  if (auto ranges = memory64_list())
    return DumpMemory(std::move(*ranges));
  if (auto ranges = memory_list())
    return DumpMemory(std::move(*ranges));
  return std::nullopt;
}

}  // namespace qz::crash
