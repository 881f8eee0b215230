// The launcher's update manifest: the JSON document at the update endpoint that names the latest
// release and, for each platform, where its signed installer lies.
//
//   {
//     "version": "1.2.0",
//     "notes": "...", "pub_date": "2025-01-31T12:00:00Z",      optional; not read
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../quor-launcher-1.2.0-installer",
//         "signature": "<Base64 of the installer's minisign signature file>"
//       }
//     }
//   }
//
// Other members are ignored. docs/self-update.md describes the format for release tooling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/minisign.h"
#include "app/semver.h"
#include "base/result.h"

namespace qz::app {

// This build's key in "platforms".
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
#error "no update platform name for this architecture"
#endif

// The release a manifest offers to one platform.
struct UpdateRelease {
  SemVer version;
  std::string version_text;  // as the manifest wrote it
  std::string url;           // https only
  minisign::Signature signature;
};

// Reads the manifest and, when its version is newer than `current`, the entry of `platform`;
// gives no release when the manifest's version is not newer. The text is read by the strict JSON
// reader (base/json_reader.h); its failure texts follow a fixed prefix:
//   "the update manifest is not valid JSON: {reader failure}"
//   "invalid update manifest: {record failure}"   e.g. "missing field `version`",
//       "duplicate field `url`", "invalid type: integer `2`, expected a string",
//       "invalid type: sequence, expected struct UpdateManifest"
//   "invalid update manifest: field `version`: {version failure}"   (semver.h)
//   "the update manifest has no release for platform {platform}"
//   "the update package address is not https: {url}"
//   "invalid update manifest: field `signature`: {signature failure}"   (minisign.h)
Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view text,
                                                          std::string_view platform,
                                                          const SemVer& current);

}  // namespace qz::app
