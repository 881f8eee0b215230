#include "crash/report_json.h"

#include <charconv>

#include "base/base64.h"
#include "base/json_string.h"

namespace qz::crash {
namespace {

// Base64 is fed in pieces of this many bytes, so a large record costs no large text.
constexpr size_t kBase64Piece = 48 * 1024;

}  // namespace

void ReportJson::string(std::string_view text) {
  json::write_string(text, [&](std::string_view piece) { raw(piece); });
}

void ReportJson::number(uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  raw(std::string_view(digits, static_cast<size_t>(end - digits)));
}

void ReportJson::base64(std::span<const uint8_t> bytes) {
  raw("\"");
  Base64Encoder encoder([this](std::string_view symbols) { raw(symbols); });
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), kBase64Piece);
    encoder.add(bytes.first(take));
    bytes = bytes.subspan(take);
  }
  encoder.finish();
  raw("\"");
}

void ReportJson::key(bool first, std::string_view key) {
  if (!first)
    raw(",");
  string(key);
  raw(":");
}

void write_report_member(ReportJson& json, bool first, std::string_view key, bool value) {
  json.key(first, key);
  json.boolean(value);
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::optional<uint64_t> value) {
  json.key(first, key);
  if (value)
    json.number(*value);
  else
    json.raw("null");
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::string_view text) {
  json.key(first, key);
  json.string(text);
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         const std::optional<std::string>& text) {
  write_report_member(json, first, key,
                      text ? std::optional<std::string_view>(*text) : std::nullopt);
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::optional<std::string_view> text) {
  json.key(first, key);
  if (text)
    json.string(*text);
  else
    json.raw("null");
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         const std::optional<CodeLocation>& location) {
  json.key(first, key);
  if (!location) {
    json.raw("null");
    return;
  }
  json.raw("{");
  write_report_member(json, true, "module", std::string_view(location->module));
  write_report_member(json, false, "offset", location->offset);
  json.raw("}");
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         std::span<const uint64_t> numbers) {
  json.key(first, key);
  json.raw("[");
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0)
      json.raw(",");
    json.number(numbers[i]);
  }
  json.raw("]");
}

void write_report_member(ReportJson& json,
                         bool first,
                         std::string_view key,
                         const std::optional<RegisterContext>& context) {
  json.key(first, key);
  if (!context) {
    json.raw("null");
    return;
  }
  json.raw("{");
  write_report_member(json, true, "arch", std::string_view(context->arch));
  json.key(false, "raw");
  json.base64(context->raw);
  json.raw("}");
}

}  // namespace qz::crash
