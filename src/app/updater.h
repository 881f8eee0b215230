// The launcher's own updater: reads the signed update manifest, decides whether a newer release
// exists for this platform, downloads its installer into a private directory, verifies the
// installer's minisign signature on the very file that will run, and starts it.
//
// The installer is started detached (platform/process.h) with the install-mode argument
// ("passive": "/P", "quiet": "/S", "basicUi": none), then the configured installer arguments in
// order (the update task adds "/D=" and the launcher's directory last). It is expected to wait
// for the launcher to end, install, and start the new version. docs/self-update.md has the whole
// contract.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/minisign.h"
#include "app/semver.h"
#include "app/update_manifest.h"
#include "base/http_client.h"
#include "base/result.h"

namespace qz::app {

struct UpdaterOptions {
  // Addresses of the update manifest (https only), tried in order until one answers.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file that release installers are signed with.
  std::string pubkey;
  std::string install_mode = "passive";
  std::vector<std::string> installer_args;
  // The running version, which a release must be newer than.
  std::string current_version;
  std::string platform = std::string(kUpdatePlatform);
  // Where the private download directory is made; empty: the system's temporary directory.
  std::filesystem::path download_parent;
  http::ClientOptions http;
};

class Updater {
 public:
  // Failures: "no update endpoint configured", "the update endpoint is not https: {url}",
  // "invalid public key: ..." (minisign.h), "unknown install mode \"{mode}\"",
  // "invalid current version: ..." (semver.h), the HTTP client's own failure.
  static Result<Updater> create(UpdaterOptions options);

  // The release to install, or none when the manifest offers nothing newer. Failures:
  // "failed to fetch the update manifest: {cause}" (an HTTP failure, an error status, or
  // "the manifest is larger than 1048576 bytes"), or the manifest's own failure text
  // (update_manifest.h). With several endpoints, the last one's failure.
  Result<std::optional<UpdateRelease>> check() const;

  // Called for each received piece of the installer with the piece's length and the download's
  // announced length, if any.
  using Progress = std::function<void(size_t length, std::optional<uint64_t> total)>;

  // Downloads, verifies and starts the installer; on success the installer runs and the
  // launcher should end. On failure nothing is left on disk. Failures:
  //   "failed to create the download directory: {os error}"
  //   "failed to download the update: {cause}"   (an HTTP failure or an error status)
  //   "failed to save the update: {cause}"   (the atomic write's text, base/atomic_file.h)
  //   "the update's signature is not valid: {cause}"   (minisign.h)
  //   "failed to run the update installer: {os error}" ("... (os error N)", platform/process.h)
  Result<void> download_and_install(const UpdateRelease& release, const Progress& progress) const;

  // The installer's arguments: the install-mode argument, then the configured ones.
  const std::vector<std::string>& installer_arguments() const { return arguments_; }

 private:
  Updater(UpdaterOptions options,
          minisign::PublicKey key,
          SemVer current,
          http::Client client,
          std::vector<std::string> arguments);

  UpdaterOptions options_;
  minisign::PublicKey key_;
  SemVer current_;
  http::Client client_;
  std::vector<std::string> arguments_;
};

}  // namespace qz::app
