#include "app/update_manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qz::app {
namespace {

using nlohmann::json;

std::unexpected<std::string> invalid(std::string_view field, std::string_view cause) {
  return fail(fmt::format("invalid update manifest: field `{}`: {}", field, cause));
}

// The member `name` of `object`, which must be of `type`.
Result<const json*> member(const json& object,
                           std::string_view name,
                           json::value_t type,
                           std::string_view wanted) {
  auto it = object.find(name);
  if (it == object.end())
    return fail(fmt::format("invalid update manifest: missing field `{}`", name));
  if (it->type() != type)
    return invalid(name, fmt::format("invalid type: {}, expected {}", it->type_name(), wanted));
  return &*it;
}

}  // namespace

Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view text,
                                                          std::string_view platform,
                                                          const SemVer& current) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {  // a syntax error, or a number out of range
    std::string_view cause = e.what();
    if (size_t tag_end = cause.find("] "); tag_end != std::string_view::npos)
      cause.remove_prefix(tag_end + 2);  // nlohmann's "[json.exception.parse_error.101] "
    return fail(fmt::format("the update manifest is not valid JSON: {}", cause));
  }
  if (!doc.is_object())
    return fail(fmt::format("invalid update manifest: invalid type: {}, expected an object",
                            doc.type_name()));

  auto version = member(doc, "version", json::value_t::string, "a string");
  if (!version)
    return fail(std::move(version.error()));
  auto platforms = member(doc, "platforms", json::value_t::object, "an object");
  if (!platforms)
    return fail(std::move(platforms.error()));

  UpdateRelease release;
  release.version_text = (*version)->get<std::string>();
  auto parsed = SemVer::parse(release.version_text);
  if (!parsed)
    return invalid("version", parsed.error());
  release.version = std::move(*parsed);
  if (compare(release.version, current) <= 0)
    return std::nullopt;

  auto entry = (*platforms)->find(platform);
  if (entry == (*platforms)->end())
    return fail(fmt::format("the update manifest has no release for platform {}", platform));
  if (!entry->is_object())
    return invalid(platform,
                   fmt::format("invalid type: {}, expected an object", entry->type_name()));
  auto url = member(*entry, "url", json::value_t::string, "a string");
  if (!url)
    return fail(std::move(url.error()));
  auto signature = member(*entry, "signature", json::value_t::string, "a string");
  if (!signature)
    return fail(std::move(signature.error()));

  release.url = (*url)->get<std::string>();
  if (!release.url.starts_with("https://"))
    return fail(fmt::format("the update package address is not https: {}", release.url));
  auto sig = minisign::Signature::from_base64_file((*signature)->get<std::string>());
  if (!sig)
    return invalid("signature", sig.error());
  release.signature = std::move(*sig);
  return release;
}

}  // namespace qz::app
