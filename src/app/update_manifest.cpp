/*
 * Turns manifest text into the release offered to one platform, or into none when it is not newer
 * than `current`. The checks run from the outside in: JSON syntax, the top-level record, the
 * version, then the platform's entry with its address and signature. An old version ends the read
 * before the platform entries are examined, so faults in them surface just for a newer release.
 * The Record specialisations tell json::read which fields to fill.
 */
#include "app/update_manifest.h"

#include <fmt/format.h>

#include "base/json_record.h"

namespace qz::app {
namespace {

// The members every manifest must have; "platforms" is looked into only for a newer release.
struct ManifestHead {
  std::string version;
  nlohmann::json platforms;
};

struct PlatformRelease {
  std::string url;
  std::string signature;
};

}  // namespace
}  // namespace qz::app

// The namespace is closed above because a specialisation of qz::json::Record has to stand in a
// namespace that encloses the template. It must also precede the first json::read of the type.
template <>
struct qz::json::Record<qz::app::ManifestHead> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields =
      std::tuple(field("version", &app::ManifestHead::version, Absent::kRequired),
                 field("platforms", &app::ManifestHead::platforms, Absent::kRequired));
};

template <>
struct qz::json::Record<qz::app::PlatformRelease> {
  static constexpr std::string_view name = "PlatformRelease";
  static constexpr auto fields =
      std::tuple(field("url", &app::PlatformRelease::url, Absent::kRequired),
                 field("signature", &app::PlatformRelease::signature, Absent::kRequired));
};

namespace qz::app {
namespace {

std::unexpected<std::string> invalid(std::string_view cause) {
  return fail(fmt::format("invalid update manifest: {}", cause));
}

}  // namespace

Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view text,
                                                          std::string_view platform,
                                                          const SemVer& current) {
  auto document = json::parse_document(text);
  if (!document)
    return fail(fmt::format("the update manifest is not valid JSON: {}", document.error()));
  const nlohmann::json& doc = document->value();
  if (!doc.is_object())  // the object form only: no record read from an array here
    return invalid(json::invalid_type(json::describe(doc), "struct UpdateManifest"));
  const json::Duplicates& duplicates = document->duplicates();
  auto head = json::read<ManifestHead>(doc, &duplicates);
  if (!head)
    return invalid(head.error());

  UpdateRelease release;
  release.version_text = std::move(head->version);
  // Parsed from `release.version_text`, since `head->version` has been moved from.
  auto version = SemVer::parse(release.version_text);
  if (!version)
    return invalid(fmt::format("field `version`: {}", version.error()));
  release.version = std::move(*version);
  // Equal versions give no release either, and build identifiers do not count: 1.2.0+b2 is not
  // newer than 1.2.0.
  if (compare(release.version, current) <= 0)
    return std::nullopt;

  // The document's own object (not the copy in `head`), so repeated keys in it are seen.
  const nlohmann::json& platforms = doc.at("platforms");
  if (!platforms.is_object())
    return invalid(json::invalid_type(json::describe(platforms), "a map of platforms"));
  auto entry = platforms.find(platform);
  if (entry == platforms.end())
    return fail(fmt::format("the update manifest has no release for platform {}", platform));
  // The parsed object holds one entry per key, so a repeated platform shows up just in
  // `duplicates`.
  if (duplicates.contains(platforms, platform))
    return invalid(json::duplicate_field(platform));
  auto found = json::read<PlatformRelease>(*entry, &duplicates);
  if (!found)
    return invalid(found.error());

  if (!found->url.starts_with("https://"))
    return fail(fmt::format("the update package address is not https: {}", found->url));
  release.url = std::move(found->url);
  auto signature = minisign::Signature::from_base64_file(found->signature);
  if (!signature)
    return invalid(fmt::format("field `signature`: {}", signature.error()));
  release.signature = std::move(*signature);
  return release;
}

}  // namespace qz::app
