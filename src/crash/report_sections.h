// The sections of a crash report's top-level object, from system to memory, each written as a
// comma, its key, a colon and its value, in the member order the report's readers expect.
#pragma once

#include "crash/crash_analysis.h"
#include "crash/report_json.h"

namespace qz::crash {

void write_system_section(ReportJson& json, const CrashAnalysis& a);
void write_process_section(ReportJson& json, const CrashAnalysis& a);
void write_exception_section(ReportJson& json, const CrashAnalysis& a);
void write_crash_section(ReportJson& json, const CrashAnalysis& a);
void write_breadcrumbs_section(ReportJson& json, const CrashAnalysis& a);
void write_modules_section(ReportJson& json, const CrashAnalysis& a);
void write_unloaded_modules_section(ReportJson& json, const CrashAnalysis& a);
void write_threads_section(ReportJson& json, const CrashAnalysis& a);
void write_memory_map_section(ReportJson& json, const CrashAnalysis& a);
void write_memory_section(ReportJson& json, const CrashAnalysis& a);

// The whole document: "{", schema, report_id, client, dump, every section, memory_truncated, "}".
void write_report(ReportJson& json, const CrashAnalysis& a);

}  // namespace qz::crash
