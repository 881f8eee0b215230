#include "mods/mod_catalog.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/http_client.h"
#include "mods/mod_name.h"

namespace qz::mods {

namespace {

constexpr std::string_view kInvalid = "invalid mod list: ";

bool usable(const CatalogMod& mod) {
  return !sanitize_mod_name(mod.name).empty() && mod.url.starts_with("https://") &&
         mod.sha256.size() == 64 &&
         std::ranges::all_of(mod.sha256, [](char c) { return hex_digit_value(c) >= 0; });
}

}  // namespace

Result<std::vector<CatalogMod>> read_mod_catalog(std::string_view body) {
  auto all = json::parse_as<std::vector<CatalogMod>>(body);
  if (!all)
    return fail(fmt::format("{}{}", kInvalid, all.error()));
  std::vector<CatalogMod> kept;
  for (CatalogMod& mod : *all) {
    if (!usable(mod))
      continue;
    std::ranges::transform(mod.sha256, mod.sha256.begin(), ascii_lower);
    kept.push_back(std::move(mod));
  }
  return kept;
}

Result<std::vector<CatalogMod>> fetch_mod_catalog(const http::Client& client,
                                                  std::string_view base,
                                                  std::chrono::milliseconds timeout) {
  http::Request request = http::Request::get(fmt::format("{}/rest/mods", base));
  request.timeout = timeout;
  Result<http::Response> sent = client.send(request);
  if (!sent) {
    std::string_view prefix =
        http::failed_reading_body(sent.error()) ? kInvalid : "mod list request failed: ";
    return fail(fmt::format("{}{}", prefix, sent.error()));
  }
  if (sent->status >= 400 && sent->status <= 599)
    return fail(fmt::format("mod list request failed: {}",
                            http::error_for_status(std::move(*sent)).error()));
  return read_mod_catalog(sent->body);
}

nlohmann::json catalog_mod_json(const CatalogMod& mod) {
  nlohmann::json out = {{"name", mod.name}, {"url", mod.url}, {"sha256", mod.sha256}};
  if (mod.version)
    out["version"] = *mod.version;
  return out;
}

}  // namespace qz::mods
