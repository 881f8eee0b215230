#include "config/asset_resolve.h"

#include <array>
#include <utility>

#include "config/percent_decode.h"

namespace qz::config {
namespace {

constexpr std::string_view kDocument = "/index.html";

// The lookup key of a requested path. One trailing "/" goes, the rest is
// percent-decoded, and the segments (split at "/" and "\") are joined with "/" after dropping
// empty and "." segments. ".." stays as it is: keys only name table entries, never files.
std::string asset_key(std::string_view request_path) {
  if (request_path.ends_with('/'))
    request_path.remove_suffix(1);
  std::string name = percent_decode_lossy(request_path);
  if (name.empty())
    name = "index.html";
  std::string key;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = name.size();
    std::string_view segment = std::string_view(name).substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// The type that a file's leading bytes prove, or "" when it has no known signature.
std::string_view type_by_signature(std::string_view body) {
  if (body.starts_with("\x89PNG\r\n\x1A\n"))
    return "image/png";
  if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP")
    return "image/webp";
  if (body.starts_with("wOF2"))
    return "font/woff2";
  if (body.starts_with("wOFF"))
    return "font/woff";
  if (body.starts_with(std::string_view("\0\1\0\0", 4)))
    return "font/ttf";
  if (body.starts_with("OTTO"))
    return "font/otf";
  return {};
}

// The type named by the extension of the key's last segment. A segment without an extension
// (a route) is a page; ".." and a name beginning with "." have no extension.
std::string_view type_by_extension(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
  }};
  std::string_view segment = key.substr(key.rfind('/') + 1);
  size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || segment == "..")
    return "text/html";
  std::string_view extension = segment.substr(dot + 1);
  for (const auto& [ext, type] : kTypes)
    if (ext == extension)
      return type;
  return "application/octet-stream";
}

}  // namespace

Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string key = asset_key(request_path);
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string(kDocument)}) {
    std::optional<std::string> body = table.get(candidate);
    if (!body)
      continue;
    std::string_view type = type_by_signature(*body);
    if (type.empty())
      type = type_by_extension(key);
    return ResolvedAsset{std::move(candidate), std::move(*body), type};
  }
  return fail("asset not found: /index.html");
}

}  // namespace qz::config
