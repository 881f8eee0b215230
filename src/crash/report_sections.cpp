#include "crash/report_sections.h"

#include <string_view>

namespace qz::crash {
namespace {

using std::string_view;

// Writes `key` and an array of `items`, each by `write_item`.
template <typename Items, typename WriteItem>
void write_array(ReportJson& json, string_view key, const Items& items, WriteItem write_item) {
  json.key(false, key);
  json.raw("[");
  bool first = true;
  for (const auto& item : items) {
    if (!first)
      json.raw(",");
    first = false;
    write_item(item);
  }
  json.raw("]");
}

void write_breadcrumb(ReportJson& json, const Breadcrumb& b) {
  const CrashInfo& i = b.info;
  json.raw("{");
  write_report_member(json, true, "address", b.address);
  write_report_member(json, false, "found_in", string_view(b.found_in));
  write_report_member(json, false, "version", i.version);
  write_report_member(json, false, "flags", i.flags);
  write_report_member(json, false, "shim_version", string_view(i.shim_version));
  write_report_member(json, false, "shim_git", string_view(i.shim_git));
  write_report_member(json, false, "build_id", string_view(i.build_id));
  write_report_member(json, false, "game_sha1", string_view(i.game_sha1));
  write_report_member(json, false, "shim_sha1", string_view(i.shim_sha1));
  write_report_member(json, false, "launch_unix", i.launch_unix);
  write_report_member(json, false, "last_debug_string", string_view(i.last_debug_string));
  write_report_member(json, false, "last_assert", string_view(i.last_assert));
  write_report_member(json, false, "hook_bitmask", i.hook_bitmask);
  write_report_member(json, false, "extra", string_view(i.extra));
  json.raw("}");
}

void write_thread(ReportJson& json, const AnalyzedThread& t) {
  json.raw("{");
  write_report_member(json, true, "id", t.id);
  write_report_member(json, false, "name", t.name);
  write_report_member(json, false, "crashed", t.crashed);
  write_report_member(json, false, "suspend_count", t.suspend_count);
  write_report_member(json, false, "priority_class", t.priority_class);
  write_report_member(json, false, "priority", t.priority);
  write_report_member(json, false, "teb", t.teb);
  const uint64_t stack_memory[] = {t.stack_start, t.stack_size};
  write_report_member(json, false, "stack_memory", std::span<const uint64_t>(stack_memory));
  write_array(json, "contexts", t.contexts, [&](const ThreadContext& c) {
    json.raw("{");
    write_report_member(json, true, "source", c.source);
    write_report_member(json, false, "arch", string_view(c.context.arch));
    json.key(false, "raw");
    json.base64(c.context.raw);
    json.raw("}");
  });
  write_report_member(json, false, "analysis_context", t.analysis_context);
  write_report_member(json, false, "ip_location", t.ip_location);
  write_array(json, "strings", t.strings, [&](const FoundString& s) {
    json.raw("{");
    write_report_member(json, true, "address", s.address);
    write_report_member(json, false, "slot", s.slot);
    write_report_member(json, false, "via", s.via);
    write_report_member(json, false, "encoding", s.encoding);
    write_report_member(json, false, "text", string_view(s.text));
    json.raw("}");
  });
  json.raw("}");
}

}  // namespace

void write_system_section(ReportJson& json, const CrashAnalysis& a) {
  json.key(false, "system");
  if (!a.system) {
    json.raw("null");
    return;
  }
  const SystemFacts& s = *a.system;
  json.raw("{");
  write_report_member(json, true, "architecture", s.architecture);
  write_report_member(json, false, "cpu", s.cpu);
  write_report_member(json, false, "os", s.os);
  write_report_member(json, false, "os_version", string_view(s.os_version));
  write_report_member(json, false, "processor_count", s.processor_count);
  write_report_member(json, false, "processor_level", s.processor_level);
  write_report_member(json, false, "processor_revision", s.processor_revision);
  write_report_member(json, false, "product_type", s.product_type);
  write_report_member(json, false, "platform_id", s.platform_id);
  write_report_member(json, false, "suite_mask", s.suite_mask);
  write_report_member(json, false, "csd_version", s.csd_version);
  json.raw("}");
}

void write_process_section(ReportJson& json, const CrashAnalysis& a) {
  json.key(false, "process");
  if (!a.process) {
    json.raw("null");
    return;
  }
  json.raw("{");
  const std::optional<uint32_t>& id = a.process->process_id;
  write_report_member(json, true, "process_id", id ? std::optional<uint64_t>(*id) : std::nullopt);
  write_report_member(json, false, "create_time", a.process->create_time);
  json.raw("}");
}

void write_exception_section(ReportJson& json, const CrashAnalysis& a) {
  json.key(false, "exception");
  if (!a.exception) {
    json.raw("null");
    return;
  }
  const ExceptionRecord& e = *a.exception;
  json.raw("{");
  write_report_member(json, true, "thread_id", e.thread_id);
  write_report_member(json, false, "code", e.code);
  write_report_member(json, false, "name", e.name);
  write_report_member(json, false, "flags", e.flags);
  write_report_member(json, false, "record_address", e.record_address);
  write_report_member(json, false, "address", e.address);
  write_report_member(json, false, "parameters", std::span<const uint64_t>(e.parameters));
  write_report_member(json, false, "context", e.context);
  json.raw("}");
}

void write_crash_section(ReportJson& json, const CrashAnalysis& a) {
  json.key(false, "crash");
  if (!a.crash) {
    json.raw("null");
    return;
  }
  json.raw("{");
  write_report_member(json, true, "thread_id", a.crash->thread_id);
  write_report_member(json, false, "ip", a.crash->ip);
  write_report_member(json, false, "location", a.crash->location);
  write_report_member(json, false, "context_source", a.crash->context_source);
  json.raw("}");
}

void write_breadcrumbs_section(ReportJson& json, const CrashAnalysis& a) {
  write_array(json, "breadcrumbs", a.breadcrumbs,
              [&](const Breadcrumb& b) { write_breadcrumb(json, b); });
}

void write_modules_section(ReportJson& json, const CrashAnalysis& a) {
  write_array(json, "modules", a.modules, [&](const ModuleFacts& m) {
    json.raw("{");
    write_report_member(json, true, "path", string_view(m.path));
    write_report_member(json, false, "base", m.base);
    write_report_member(json, false, "size", m.size);
    write_report_member(json, false, "time_date_stamp", m.time_date_stamp);
    write_report_member(json, false, "checksum", m.checksum);
    write_report_member(json, false, "version", m.version);
    write_report_member(json, false, "debug_file", m.debug_file);
    write_report_member(json, false, "debug_id", m.debug_id);
    json.raw("}");
  });
}

void write_unloaded_modules_section(ReportJson& json, const CrashAnalysis& a) {
  write_array(json, "unloaded_modules", a.unloaded_modules, [&](const UnloadedModuleFacts& m) {
    json.raw("{");
    write_report_member(json, true, "name", string_view(m.name));
    write_report_member(json, false, "base", m.base);
    write_report_member(json, false, "size", m.size);
    write_report_member(json, false, "time_date_stamp", m.time_date_stamp);
    json.raw("}");
  });
}

void write_threads_section(ReportJson& json, const CrashAnalysis& a) {
  write_array(json, "threads", a.threads, [&](const AnalyzedThread& t) { write_thread(json, t); });
}

void write_memory_map_section(ReportJson& json, const CrashAnalysis& a) {
  write_array(json, "memory_map", a.memory_map, [&](const MemoryInfo& r) {
    const uint64_t row[] = {r.base_address, r.allocation_base, r.allocation_protect,
                            r.region_size,  r.state,           r.protect,
                            r.type};
    json.raw("[");
    for (size_t i = 0; i < std::size(row); ++i) {
      if (i > 0)
        json.raw(",");
      json.number(row[i]);
    }
    json.raw("]");
  });
}

void write_memory_section(ReportJson& json, const CrashAnalysis& a) {
  write_array(json, "memory", a.memory.snippets, [&](const MemorySnippet& s) {
    json.raw("{");
    write_report_member(json, true, "base", s.base);
    write_report_member(json, false, "reason", string_view(s.reason));
    json.key(false, "data");
    json.base64(s.data);
    json.raw("}");
  });
}

void write_report(ReportJson& json, const CrashAnalysis& a) {
  json.raw("{");
  write_report_member(json, true, "schema", a.schema);
  write_report_member(json, false, "report_id", string_view(a.report_id));
  json.key(false, "client");
  json.raw("{");
  write_report_member(json, true, "launcher_version", string_view(a.launcher_version));
  write_report_member(json, false, "generated_at", a.generated_at);
  json.raw("}");
  json.key(false, "dump");
  json.raw("{");
  write_report_member(json, true, "file_name", string_view(a.dump.file_name));
  write_report_member(json, false, "size", a.dump.size);
  write_report_member(json, false, "written_at", a.dump.written_at);
  write_report_member(json, false, "header_time", a.dump.header_time);
  write_report_member(json, false, "dump_type", a.dump.dump_type);
  write_report_member(json, false, "wow64", a.dump.wow64);
  json.raw("}");
  write_system_section(json, a);
  write_process_section(json, a);
  write_exception_section(json, a);
  write_crash_section(json, a);
  write_breadcrumbs_section(json, a);
  write_modules_section(json, a);
  write_unloaded_modules_section(json, a);
  write_threads_section(json, a);
  write_memory_map_section(json, a);
  write_memory_section(json, a);
  write_report_member(json, false, "memory_truncated", a.memory.truncated);
  json.raw("}");
}

}  // namespace qz::crash
