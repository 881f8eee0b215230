// The dump analysis and the report writer over arbitrary bytes: whatever the dump holds, the
// analysis either refuses its header or gives values that the writer turns into one gzip member
// whose text the strict JSON reader reads as one object beginning with the schema.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "crash/gzip_stream.h"
#include "crash/minidump_analysis.h"
#include "crash/report_json.h"
#include "crash/report_sections.h"
#include "crash/testing/report_text.h"

namespace {

using namespace qz::crash;

const AnalysisSettings& settings() {
  static const AnalysisSettings s = [] {
    AnalysisSettings out;
    out.identity = {"alice", "desk-01"};
    out.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1)); };
    std::string key(32, '\0');
    for (size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<char>(0xA5 ^ (i * 29));
    out.crash_info_key = qz::Scrambled::of(key);
    return out;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto analysis = analyze_minidump({.dump = std::span(data, size),
                                    .file_name = "f.dmp",
                                    .written_at = 0,
                                    .launcher_version = "1.0.0"},
                                   settings());
  if (!analysis)
    return 0;
  GzipStream gzip;
  ReportJson json(gzip);
  write_report(json, *analysis);
  auto bytes = gzip.finish();
  if (!bytes)
    abort();
  const std::optional<std::string> text = qz::crash::testing::report_text(*bytes);
  if (!text)
    abort();
  auto parsed = qz::json::parse<nlohmann::ordered_json>(*text);
  if (!parsed || !parsed->is_object() || parsed->begin().key() != "schema")
    abort();
  return 0;
}
