// The crash report of one dump file: the analysis of a snapshot of the dump, written as one
// compact JSON document (schema 2) straight into a gzip member. Only the compressed bytes are
// kept; the dump is read through a private mapped snapshot and left untouched.
//
// Failures: the system's text for the file ("No such file or directory (os error 2)", "not a
// regular file" for anything but a regular file, refused at once without blocking), the
// analysis's text for a dump it rejects, or the compressor's.
//
// Threads: runs on the calling thread (the runtime's blocking pool) and touches no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crash/minidump_analysis.h"

namespace qz::crash {

struct CrashReport {
  std::vector<uint8_t> gzip;  // the compressed JSON document
  std::string report_id;
};

Result<CrashReport> build_crash_report(const std::filesystem::path& dump_path,
                                       std::string_view launcher_version,
                                       const AnalysisSettings& settings);

}  // namespace qz::crash
