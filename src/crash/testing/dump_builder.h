// For tests: builds minidumps byte by byte, in either byte order, with what LLVM's yaml2obj cannot
// place: strings at chosen offsets, ThreadNames, Memory64List, large memory, padded counts, other
// header and entry sizes, context records and WOW64 CPU areas. Layout: the header, a directory of
// `kDirectorySlots` entries (those past the stream count left zero), then every blob and stream
// body in the order added, so the stream added last ends the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crash/minidump.h"

namespace qz::crash::testing {

using Bytes = std::vector<uint8_t>;

class DumpBuilder {
 public:
  static constexpr size_t kDirectorySlots = 16;

  // `swapped`: a "PMDM" dump, whose integers are written big-endian.
  explicit DumpBuilder(bool swapped = false) : swapped_(swapped) {
    data_.resize(32 + 12 * kDirectorySlots);
  }

  bool swapped() const { return swapped_; }
  uint32_t time_date_stamp = 0x5F5E1000;
  uint64_t flags = 0x1965;
  uint32_t version = 0x0001A793;

  // Integers in the builder's byte order.
  class Body {
   public:
    explicit Body(bool swapped) : swapped_(swapped) {}
    Body& u8(uint8_t v) { return put(v, 1); }
    Body& u16(uint16_t v) { return put(v, 2); }
    Body& u32(uint32_t v) { return put(v, 4); }
    Body& u64(uint64_t v) { return put(v, 8); }
    Body& bytes(std::span<const uint8_t> b) {
      out.insert(out.end(), b.begin(), b.end());
      return *this;
    }
    Body& location(uint32_t size, uint32_t rva) { return u32(size).u32(rva); }
    Bytes out;

   private:
    Body& put(uint64_t v, int width) {
      for (int i = 0; i < width; ++i) {
        const int shift = swapped_ ? 8 * (width - 1 - i) : 8 * i;
        out.push_back(static_cast<uint8_t>(v >> shift));
      }
      return *this;
    }
    bool swapped_;
  };
  Body body() const { return Body(swapped_); }

  // Appends bytes as they are; gives their offset.
  uint32_t add_bytes(std::span<const uint8_t> bytes) {
    const uint32_t rva = static_cast<uint32_t>(data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return rva;
  }
  // Appends a MINIDUMP_STRING (byte length, UTF-16 units, a NUL unit); gives its offset.
  uint32_t add_string(std::u16string_view text) {
    Body b = body();
    b.u32(static_cast<uint32_t>(text.size() * 2));
    for (char16_t unit : text)
      b.u16(unit);
    b.u16(0);
    return add_bytes(b.out);
  }
  // Appends a stream's body and its directory entry; gives the entry's index.
  size_t add_stream(uint32_t type, std::span<const uint8_t> stream_body) {
    if (streams_.size() == kDirectorySlots)
      throw std::logic_error("DumpBuilder: directory full");
    const uint32_t rva = add_bytes(stream_body);
    streams_.push_back({type, static_cast<uint32_t>(stream_body.size()), rva});
    return streams_.size() - 1;
  }

  // The offset of directory entry `index` in the built dump.
  static size_t directory_entry_offset(size_t index) { return 32 + 12 * index; }
  // Changes a directory entry after the fact.
  void set_stream_location(size_t index, uint32_t size, uint32_t rva) {
    streams_.at(index).size = size;
    streams_.at(index).rva = rva;
  }
  Location stream_location(size_t index) const {
    return {streams_.at(index).size, streams_.at(index).rva};
  }
  size_t size() const { return data_.size(); }

  Bytes build() const {
    Bytes out = data_;
    Body head = body();
    head.bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(swapped_ ? "PMDM" : "MDMP"), 4));
    head.u32(version).u32(static_cast<uint32_t>(streams_.size())).u32(32).u32(0);
    head.u32(time_date_stamp).u64(flags);
    for (const Entry& e : streams_)
      head.u32(e.type).u32(e.size).u32(e.rva);
    std::memcpy(out.data(), head.out.data(), head.out.size());
    return out;
  }

 private:
  struct Entry {
    uint32_t type;
    uint32_t size;
    uint32_t rva;
  };
  bool swapped_;
  Bytes data_;
  std::vector<Entry> streams_;
};

// What the stream helpers below are told.
struct ThreadSpec {
  uint32_t id = 0;
  uint32_t suspend_count = 0;
  uint32_t priority_class = 0x20;
  uint32_t priority = 0;
  uint64_t teb = 0;
  uint64_t stack_start = 0;
  Bytes stack = {};
  Bytes context = {};
};

struct ModuleSpec {
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t checksum = 0;
  uint32_t time_date_stamp = 0;
  std::u16string name = {};
  FixedFileInfo version_info = {};
  Bytes cv_record = {};
};

struct UnloadedSpec {
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t checksum = 0;
  uint32_t time_date_stamp = 0;
  std::u16string name = {};
};

struct MemorySpec {
  uint64_t start = 0;
  Bytes bytes = {};
};

// Options of the list streams.
struct ListShape {
  bool padded = false;       // 4 bytes after a 32-bit count
  uint32_t header_size = 0;  // 0: the standard size (UnloadedModuleList, MemoryInfoList)
  uint32_t entry_size = 0;   // 0: the standard size
};

// SystemInfo; `csd` none writes CSD RVA 0.
inline size_t add_system_info(DumpBuilder& b,
                              const SystemInfo& s,
                              const std::optional<std::u16string>& csd) {
  const uint32_t csd_rva = csd ? b.add_string(*csd) : 0;
  auto body = b.body();
  body.u16(s.processor_architecture).u16(s.processor_level).u16(s.processor_revision);
  body.u8(s.number_of_processors).u8(s.product_type);
  body.u32(s.major_version).u32(s.minor_version).u32(s.build_number).u32(s.platform_id);
  body.u32(csd_rva).u16(s.suite_mask).u16(0);
  // The CPU block: vendor "GenuineIntel", version and feature information.
  body.u32(0x756E6547).u32(0x49656E69).u32(0x6C65746E).u32(0x000306C3).u32(0xBFEBFBFF).u32(0);
  return b.add_stream(stream_type::kSystemInfo, body.out);
}

inline size_t add_misc_info(DumpBuilder& b, const MiscInfo& m) {
  auto body = b.body();
  body.u32(m.size_of_info).u32(m.flags1).u32(m.process_id).u32(m.process_create_time);
  body.u32(m.process_user_time).u32(m.process_kernel_time);
  return b.add_stream(stream_type::kMiscInfo, body.out);
}

// Exception; `context` is placed before the stream.
inline size_t add_exception(DumpBuilder& b, const ExceptionStream& e, const Bytes& context) {
  const uint32_t context_rva = b.add_bytes(context);
  auto body = b.body();
  body.u32(e.thread_id).u32(0).u32(e.code).u32(e.flags).u64(e.record_address).u64(e.address);
  body.u32(e.number_parameters).u32(0);
  for (uint64_t p : e.parameters)
    body.u64(p);
  body.location(static_cast<uint32_t>(context.size()), context_rva);
  return b.add_stream(stream_type::kException, body.out);
}

inline size_t add_thread_list(DumpBuilder& b,
                              const std::vector<ThreadSpec>& threads,
                              ListShape shape = {}) {
  std::vector<std::pair<uint32_t, uint32_t>> placed;  // stack, context offsets
  for (const ThreadSpec& t : threads)
    placed.push_back({b.add_bytes(t.stack), b.add_bytes(t.context)});
  auto body = b.body();
  body.u32(static_cast<uint32_t>(threads.size()));
  if (shape.padded)
    body.u32(0);
  for (size_t i = 0; i < threads.size(); ++i) {
    const ThreadSpec& t = threads[i];
    body.u32(t.id).u32(t.suspend_count).u32(t.priority_class).u32(t.priority).u64(t.teb);
    body.u64(t.stack_start).location(static_cast<uint32_t>(t.stack.size()), placed[i].first);
    body.location(static_cast<uint32_t>(t.context.size()), placed[i].second);
  }
  return b.add_stream(stream_type::kThreadList, body.out);
}

// ThreadNames: (thread id, name) in order.
inline size_t add_thread_names(DumpBuilder& b,
                               const std::vector<std::pair<uint32_t, std::u16string>>& names) {
  std::vector<uint32_t> rvas;
  for (const auto& [id, name] : names)
    rvas.push_back(b.add_string(name));
  auto body = b.body();
  body.u32(static_cast<uint32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i)
    body.u32(names[i].first).u64(rvas[i]);
  return b.add_stream(stream_type::kThreadNames, body.out);
}

inline size_t add_module_list(DumpBuilder& b,
                              const std::vector<ModuleSpec>& modules,
                              ListShape shape = {}) {
  std::vector<std::pair<uint32_t, uint32_t>> placed;  // name, CodeView offsets
  for (const ModuleSpec& m : modules)
    placed.push_back({b.add_string(m.name), b.add_bytes(m.cv_record)});
  auto body = b.body();
  body.u32(static_cast<uint32_t>(modules.size()));
  if (shape.padded)
    body.u32(0);
  for (size_t i = 0; i < modules.size(); ++i) {
    const ModuleSpec& m = modules[i];
    const FixedFileInfo& v = m.version_info;
    body.u64(m.base).u32(m.size).u32(m.checksum).u32(m.time_date_stamp).u32(placed[i].first);
    for (uint32_t word :
         {v.signature, v.struct_version, v.file_version_ms, v.file_version_ls, v.product_version_ms,
          v.product_version_ls, v.file_flags_mask, v.file_flags, v.file_os, v.file_type,
          v.file_subtype, v.file_date_ms, v.file_date_ls})
      body.u32(word);
    body.location(static_cast<uint32_t>(m.cv_record.size()), placed[i].second);
    body.location(0, 0).u64(0).u64(0);  // MiscRecord, reserved
  }
  return b.add_stream(stream_type::kModuleList, body.out);
}

inline size_t add_unloaded_module_list(DumpBuilder& b,
                                       const std::vector<UnloadedSpec>& modules,
                                       ListShape shape = {}) {
  const uint32_t header_size = shape.header_size ? shape.header_size : 12;
  const uint32_t entry_size = shape.entry_size ? shape.entry_size : 24;
  std::vector<uint32_t> names;
  for (const UnloadedSpec& m : modules)
    names.push_back(b.add_string(m.name));
  auto body = b.body();
  body.u32(header_size).u32(entry_size).u32(static_cast<uint32_t>(modules.size()));
  body.out.resize(header_size, 0xEE);
  for (size_t i = 0; i < modules.size(); ++i) {
    const size_t entry_start = body.out.size();
    const UnloadedSpec& m = modules[i];
    body.u64(m.base).u32(m.size).u32(m.checksum).u32(m.time_date_stamp).u32(names[i]);
    body.out.resize(entry_start + entry_size, 0xEE);
  }
  return b.add_stream(stream_type::kUnloadedModuleList, body.out);
}

inline size_t add_memory_info_list(DumpBuilder& b,
                                   const std::vector<MemoryInfo>& rows,
                                   ListShape shape = {}) {
  const uint32_t header_size = shape.header_size ? shape.header_size : 16;
  const uint32_t entry_size = shape.entry_size ? shape.entry_size : 48;
  auto body = b.body();
  body.u32(header_size).u32(entry_size).u64(rows.size());
  body.out.resize(header_size, 0xEE);
  for (const MemoryInfo& r : rows) {
    const size_t entry_start = body.out.size();
    body.u64(r.base_address).u64(r.allocation_base).u32(r.allocation_protect).u32(0);
    body.u64(r.region_size).u32(r.state).u32(r.protect).u32(r.type).u32(0);
    body.out.resize(entry_start + entry_size, 0xEE);
  }
  return b.add_stream(stream_type::kMemoryInfoList, body.out);
}

inline size_t add_memory_list(DumpBuilder& b,
                              const std::vector<MemorySpec>& ranges,
                              ListShape shape = {}) {
  std::vector<uint32_t> rvas;
  for (const MemorySpec& r : ranges)
    rvas.push_back(b.add_bytes(r.bytes));
  auto body = b.body();
  body.u32(static_cast<uint32_t>(ranges.size()));
  if (shape.padded)
    body.u32(0);
  for (size_t i = 0; i < ranges.size(); ++i)
    body.u64(ranges[i].start).location(static_cast<uint32_t>(ranges[i].bytes.size()), rvas[i]);
  return b.add_stream(stream_type::kMemoryList, body.out);
}

// Memory64List: the ranges' bytes one after another, then the list.
inline size_t add_memory64_list(DumpBuilder& b, const std::vector<MemorySpec>& ranges) {
  const uint64_t base = b.size();
  for (const MemorySpec& r : ranges)
    b.add_bytes(r.bytes);
  auto body = b.body();
  body.u64(ranges.size()).u64(base);
  for (const MemorySpec& r : ranges)
    body.u64(r.start).u64(r.bytes.size());
  return b.add_stream(stream_type::kMemory64List, body.out);
}

inline void put_le(Bytes& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// An amd64 CONTEXT (1232 bytes, ContextFlags 0x0010001F): rip and rsp as given, every other
// general register 0x1000 * (its index + 1), the rest filled with a pattern.
inline Bytes amd64_context(uint64_t rip, uint64_t rsp, size_t size = 1232) {
  Bytes c(size);
  for (size_t i = 0; i < size; ++i)
    c[i] = static_cast<uint8_t>(i * 7);
  put_le(c, 48, 0x0010001F, 4);
  for (size_t r = 0; r < 16; ++r)
    put_le(c, 120 + 8 * r, 0x1000 * (r + 1), 8);
  put_le(c, 152, rsp, 8);
  put_le(c, 248, rip, 8);
  return c;
}

// An x86 CONTEXT (716 bytes with its extended registers, ContextFlags 0x0001003F): eip and esp as
// given, edi..ebp 0x100 * (index + 1), dr0..dr3 0x10 * (index + 1), fs 0x53.
inline Bytes x86_context(uint32_t eip, uint32_t esp, size_t size = 716) {
  Bytes c(size);
  for (size_t i = 0; i < size; ++i)
    c[i] = static_cast<uint8_t>(i * 5);
  put_le(c, 0, 0x0001003F, 4);
  for (size_t r = 0; r < 4; ++r)
    put_le(c, 4 + 4 * r, 0x10 * (r + 1), 4);
  for (size_t r = 0; r < 7; ++r)
    put_le(c, 156 + 4 * r, 0x100 * (r + 1), 4);
  put_le(c, 144, 0x53, 2);
  put_le(c, 184, eip, 4);
  put_le(c, 196, esp, 4);
  return c;
}

// A WOW64 CPU area: a 16-bit flags word, the machine code 0x014C, then the x86 context.
inline Bytes wow64_cpu_area(const Bytes& context, uint16_t machine = 0x014C) {
  Bytes area(4);
  put_le(area, 2, machine, 2);
  area.insert(area.end(), context.begin(), context.end());
  return area;
}

// A CodeView PDB 7.0 record: "RSDS", the GUID's 16 bytes, the age, the NUL-ended file name.
// The GUID of the module records the tests build.
inline constexpr uint8_t kGuid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

inline Bytes rsds_record(const uint8_t (&guid)[16], uint32_t age, std::string_view pdb) {
  Bytes r = {'R', 'S', 'D', 'S'};
  r.insert(r.end(), guid, guid + 16);
  for (int i = 0; i < 4; ++i)
    r.push_back(static_cast<uint8_t>(age >> (8 * i)));
  r.insert(r.end(), pdb.begin(), pdb.end());
  r.push_back(0);
  return r;
}

}  // namespace qz::crash::testing
