// The service's mod catalog: "{web API base}/rest/mods", a JSON array of mods, fetched without
// credentials and read strictly (json_record.h). An entry that is unusable as a download (its
// name leaves no stem, its address is not https, its hash is not 64 hex digits) is dropped
// silently; an entry that breaks the format (a member missing, repeated or of the wrong type)
// makes the whole list unreadable.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "base/result.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::mods {

struct CatalogMod {
  std::string name;    // as the catalog gives it; sanitize_mod_name makes the stem
  std::string url;     // where the archive is downloaded from
  std::string sha256;  // the archive's SHA-256 in hex; lower case once the catalog is read
  std::optional<std::string> version;  // shown to the player, never compared; null reads as none
  bool operator==(const CatalogMod&) const = default;
};

// The whole request, from connecting to the body's end.
inline constexpr std::chrono::seconds kCatalogTimeout{10};

// Reads a catalog body: the kept entries in catalog order, their hashes lower-cased. Fails with
// "invalid mod list: {}" and the JSON reader's text.
Result<std::vector<CatalogMod>> read_mod_catalog(std::string_view body);

// GETs "{base}/rest/mods" with `timeout` for the whole request and reads it. Fails with
// "mod list request failed: {}" when the request cannot be sent or the status is from 400 to
// 599 ({} the HTTP client's text), or with "invalid mod list: {}" when the body breaks off
// (the time-out included) or does not read.
Result<std::vector<CatalogMod>> fetch_mod_catalog(const http::Client& client,
                                                  std::string_view base,
                                                  std::chrono::milliseconds timeout);

// The entry as the pages get it: "name", "url", "sha256", and "version" unless it is none.
nlohmann::json catalog_mod_json(const CatalogMod& mod);

}  // namespace qz::mods

template <>
struct qz::json::Record<qz::mods::CatalogMod> {
  using M = qz::mods::CatalogMod;
  static constexpr std::string_view name = "CatalogMod";
  static constexpr auto fields = std::tuple(field("name", &M::name, Absent::kRequired),
                                            field("url", &M::url, Absent::kRequired),
                                            field("sha256", &M::sha256, Absent::kRequired),
                                            field("version", &M::version));
};
