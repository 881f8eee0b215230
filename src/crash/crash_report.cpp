/*
 * Turns a dump file into a gzip-compressed JSON report. The file is opened as a snapshot, its
 * bytes are analysed, and the result is streamed through the JSON writer into the compressor. A
 * failing step ends the work and hands its error text on unchanged.
 */
#include "crash/crash_report.h"

#include "base/utf8.h"
#include "crash/dump_snapshot.h"
#include "crash/gzip_stream.h"
#include "crash/report_json.h"
#include "crash/report_sections.h"

namespace qz::crash {

Result<CrashReport> build_crash_report(const std::filesystem::path& dump_path,
                                       std::string_view launcher_version,
                                       const AnalysisSettings& settings) {
  Result<DumpSnapshot> snapshot = open_dump_snapshot(dump_path);
  if (!snapshot)
    return fail(std::move(snapshot.error()));
  Result<CrashAnalysis> analysis =
      analyze_minidump({.dump = snapshot->bytes(),
                        .file_name = utf8::to_valid_lossy(dump_path.filename().native()),
                        .written_at = snapshot->written_at(),
                        .launcher_version = std::string(launcher_version)},
                       settings);
  if (!analysis)
    return fail(std::move(analysis.error()));
  GzipStream gzip;
  ReportJson json(gzip);
  write_report(json, *analysis);
  // The writer feeds this stream, so finishing comes after the whole report is written; a
  // compressor failure shows up here.
  Result<std::vector<uint8_t>> bytes = gzip.finish();
  if (!bytes)
    return fail(std::move(bytes.error()));
  return CrashReport{std::move(*bytes), std::move(analysis->report_id)};
}

}  // namespace qz::crash
