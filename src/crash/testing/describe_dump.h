// For tests: everything the minidump reader reads from a dump, one text a stream, so that two
// readings compare field for field and a difference names its stream.
#pragma once

#include <fmt/format.h>

#include <map>
#include <optional>
#include <span>
#include <string>

#include "crash/minidump.h"

namespace qz::crash::testing {

inline std::string describe_bytes(const std::optional<std::span<const uint8_t>>& bytes) {
  if (!bytes)
    return "absent";
  std::string hex;
  for (uint8_t b : *bytes)
    hex += fmt::format("{:02x}", b);
  return fmt::format("[{}]{}", bytes->size(), hex);
}

inline std::string describe_text(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "absent";
}

// Stream name -> what the reader gives for it ("absent" when nothing).
inline std::map<std::string, std::string> describe_dump(const Minidump& dump) {
  std::map<std::string, std::string> out;
  const MinidumpHeader& h = dump.header();
  out["header"] =
      fmt::format("version={:x} streams={} dir={} checksum={:x} time={:x} flags={:x}", h.version,
                  h.stream_count, h.directory_rva, h.checksum, h.time_date_stamp, h.flags);
  if (auto s = dump.system_info()) {
    out["SystemInfo"] = fmt::format(
        "arch={} level={} rev={} cpus={} product={} os={}.{}.{} platform={} suite={:x} csd={}",
        s->processor_architecture, s->processor_level, s->processor_revision,
        s->number_of_processors, s->product_type, s->major_version, s->minor_version,
        s->build_number, s->platform_id, s->suite_mask, describe_text(s->csd_version));
  }
  if (auto m = dump.misc_info()) {
    out["MiscInfo"] = fmt::format("size={} flags={:x} pid={} create={} user={} kernel={}",
                                  m->size_of_info, m->flags1, m->process_id, m->process_create_time,
                                  m->process_user_time, m->process_kernel_time);
  }
  if (auto e = dump.exception()) {
    std::string text =
        fmt::format("thread={} code={:x} flags={:x} record={:x} address={:x} n={}", e->thread_id,
                    e->code, e->flags, e->record_address, e->address, e->number_parameters);
    for (uint64_t p : e->parameters)
      text += fmt::format(" {:x}", p);
    out["Exception"] = text + " context=" + describe_bytes(e->context);
  }
  if (auto threads = dump.thread_list()) {
    std::string text;
    for (const ThreadEntry& t : *threads) {
      text += fmt::format(
          "{{id={} suspend={} class={:x} priority={} teb={:x} stack@{:x} stack={} context={}}}",
          t.id, t.suspend_count, t.priority_class, t.priority, t.teb, t.stack_start,
          describe_bytes(t.stack), describe_bytes(t.context));
    }
    out["ThreadList"] = text;
  }
  if (auto names = dump.thread_names()) {
    std::string text;
    for (const auto& [id, name] : *names)
      text += fmt::format("{{{}={}}}", id, describe_text(name));
    out["ThreadNames"] = text;
  }
  if (auto modules = dump.module_list()) {
    std::string text;
    for (const ModuleEntry& m : *modules) {
      const FixedFileInfo& v = m.version_info;
      text += fmt::format(
          "{{base={:x} size={:x} sum={:x} time={:x} name={} version={:x} {:x} {:x} {:x} {:x} {:x} "
          "{:x} {:x} {:x} {:x} {:x} {:x} {:x} cv={}}}",
          m.base, m.size, m.checksum, m.time_date_stamp, describe_text(m.name), v.signature,
          v.struct_version, v.file_version_ms, v.file_version_ls, v.product_version_ms,
          v.product_version_ls, v.file_flags_mask, v.file_flags, v.file_os, v.file_type,
          v.file_subtype, v.file_date_ms, v.file_date_ls, describe_bytes(m.cv_record));
    }
    out["ModuleList"] = text;
  }
  if (auto modules = dump.unloaded_module_list()) {
    std::string text;
    for (const UnloadedModule& m : *modules) {
      text += fmt::format("{{base={:x} size={:x} sum={:x} time={:x} name={}}}", m.base, m.size,
                          m.checksum, m.time_date_stamp, describe_text(m.name));
    }
    out["UnloadedModuleList"] = text;
  }
  if (auto rows = dump.memory_info_list()) {
    std::string text;
    for (const MemoryInfo& r : *rows) {
      text +=
          fmt::format("{{{:x} {:x} {:x} {:x} {:x} {:x} {:x}}}", r.base_address, r.allocation_base,
                      r.allocation_protect, r.region_size, r.state, r.protect, r.type);
    }
    out["MemoryInfoList"] = text;
  }
  auto ranges_text = [](const std::vector<MemoryRange>& ranges) {
    std::string text;
    for (const MemoryRange& r : ranges)
      text += fmt::format("{{{:x} {}}}", r.start, describe_bytes(r.bytes));
    return text;
  };
  if (auto ranges = dump.memory_list())
    out["MemoryList"] = ranges_text(*ranges);
  if (auto ranges = dump.memory64_list())
    out["Memory64List"] = ranges_text(*ranges);
  if (auto memory = dump.memory())
    out["memory"] = ranges_text(memory->ranges());
  return out;
}

}  // namespace qz::crash::testing
