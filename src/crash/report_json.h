// The crash report's JSON, written straight into its compressed stream: compact, members in the
// order written, unsigned decimal numbers, strings with '"', '\' and the control characters
// escaped (\b \t \n \f \r, the others below 0x20 as \u00xx in lower-case hex; DEL and non-ASCII
// as they are), byte data as standard Base64 encoded while it streams. And `write_report_member`,
// the family of member writers that the report's sections share: each writes a comma unless the
// member is its object's first, the key, a colon and the value.
//
// Threads: one writer belongs to one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crash/gzip_stream.h"
#include "crash/register_context.h"
#include "crash/thread_records.h"

namespace qz::crash {

class ReportJson {
 public:
  explicit ReportJson(GzipStream& out) : out_(out) {}

  // Text written as it stands: punctuation, literals.
  void raw(std::string_view text) { out_.write(text); }
  void string(std::string_view text);
  void number(uint64_t value);
  void boolean(bool value) { raw(value ? "true" : "false"); }
  // A string of `bytes` in standard Base64 with "=" padding.
  void base64(std::span<const uint8_t> bytes);
  // A comma unless `first`, then the key and the colon.
  void key(bool first, std::string_view key);

 private:
  GzipStream& out_;
};

// One member, its value written as the type says; `first` leaves out the leading comma.
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) void write_report_member(ReportJson& json,
                                                          bool first,
                                                          std::string_view key,
                                                          T value) {
  json.key(first, key);
  json.number(value);
}
void write_report_member(ReportJson& json, bool first, std::string_view key, bool value);
void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::optional<uint64_t> value);
void write_report_member(ReportJson& json, bool first, std::string_view key, std::string_view text);
void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         const std::optional<std::string>& text);
void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::optional<std::string_view> text);
// {"module":...,"offset":...} or null.
void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         const std::optional<CodeLocation>& location);
// [n,n,...]
void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::span<const uint64_t> numbers);
// {"arch":...,"raw":...} or null.
void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         const std::optional<RegisterContext>& context);

}  // namespace qz::crash
