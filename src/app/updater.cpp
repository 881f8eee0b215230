/*
 * Validates the configured options once, then serves two steps that share them: check() asks the
 * endpoints in turn for a release newer than the running version, and download_and_install() takes
 * that release, saves its installer, verifies the signature and starts it. Both steps are const
 * and keep nothing between calls, so the release handed from one to the other is their only link.
 * Each failure comes back as text in a Result.
 */
#include "app/updater.h"

#include <fmt/format.h>

#include <utility>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "platform/private_dir.h"
#include "platform/process.h"

namespace qz::app {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxManifestBytes = 1024 * 1024;

// The installer's argument for each install mode; "basicUi" adds none.
Result<std::optional<std::string>> install_mode_argument(std::string_view mode) {
  if (mode == "passive")
    return "/P";
  if (mode == "quiet")
    return "/S";
  // Success with no argument: the outer Result says whether the mode is known, the inner optional
  // whether it adds anything.
  if (mode == "basicUi")
    return std::nullopt;
  return fail(fmt::format("unknown install mode \"{}\"", mode));
}

}  // namespace

Updater::Updater(UpdaterOptions options,
                 minisign::PublicKey key,
                 SemVer current,
                 http::Client client,
                 std::vector<std::string> arguments)
    : options_(std::move(options)),
      key_(key),
      current_(std::move(current)),
      client_(std::move(client)),
      arguments_(std::move(arguments)) {}

Result<Updater> Updater::create(UpdaterOptions options) {
  // Without this, check() could end with an empty failure text.
  if (options.endpoints.empty())
    return fail("no update endpoint configured");
  for (const std::string& endpoint : options.endpoints)
    if (!endpoint.starts_with("https://"))
      return fail(fmt::format("the update endpoint is not https: {}", endpoint));
  auto key = minisign::PublicKey::from_base64_file(options.pubkey);
  if (!key)
    return fail(std::move(key.error()));
  auto mode = install_mode_argument(options.install_mode);
  if (!mode)
    return fail(std::move(mode.error()));
  auto current = SemVer::parse(options.current_version);
  if (!current)
    return fail(fmt::format("invalid current version: {}", current.error()));
  auto client = http::Client::create(options.http);
  if (!client)
    return fail(std::move(client.error()));
  std::vector<std::string> arguments;
  if (*mode)
    arguments.push_back(**mode);
  // Copied before `options` is moved into the updater below. "quiet" with {"/D=x"} gives {"/S",
  // "/D=x"}, "basicUi" just {"/D=x"}.
  arguments.insert(arguments.end(), options.installer_args.begin(), options.installer_args.end());
  return Updater(std::move(options), *key, std::move(*current), std::move(*client),
                 std::move(arguments));
}

Result<std::optional<UpdateRelease>> Updater::check() const {
  std::string last_failure;
  for (const std::string& endpoint : options_.endpoints) {
    // Fresh for each endpoint, so a body cut short by a failure can't run into the next one's.
    std::string text;
    http::Request request = http::Request::get(endpoint);
    request.https_only = true;
    request.on_chunk = [&](std::span<const uint8_t> chunk,
                           std::optional<uint64_t>) -> Result<void> {
      // Tested before the append, so `text` never outgrows the limit; exactly 1048576 bytes still
      // pass.
      if (text.size() + chunk.size() > kMaxManifestBytes)
        return fail(fmt::format("the manifest is larger than {} bytes", kMaxManifestBytes));
      text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return {};
    };
    auto response = http::error_for_status(client_.send(request));
    if (!response) {
      last_failure = "failed to fetch the update manifest: " + response.error();
      continue;
    }
    auto release = read_update_manifest(text, options_.platform, current_);
    // "Nothing newer" is a success holding an empty optional, so it ends the search as well; only
    // a failure tries the next endpoint.
    if (release)
      return release;
    last_failure = std::move(release.error());
  }
  return fail(std::move(last_failure));
}

Result<void> Updater::download_and_install(const UpdateRelease& release,
                                           const Progress& progress) const {
  // Declared before the file, so on an early return the file object is destroyed first and the
  // directory after it.
  auto dir = platform::PrivateDir::create(
      options_.download_parent.empty() ? platform::system_temp_dir() : options_.download_parent,
      "quor-update-");
  if (!dir)
    return fail(
        fmt::format("failed to create the download directory: {}", errno_text(dir.error())));
  fs::path installer = dir->path() / "installer";
  // The owner's execute bit is needed because this file is itself started.
  auto file = AtomicFile::create(installer, 0700);
  if (!file)
    return fail(fmt::format("failed to save the update: {}", file.error()));

  // A failed write also comes back as a failure of send(); this flag tells it apart, since its
  // text already has its prefix.
  bool sink_failed = false;
  http::Request request = http::Request::get(release.url);
  request.https_only = true;
  request.on_chunk = [&](std::span<const uint8_t> chunk,
                         std::optional<uint64_t> total) -> Result<void> {
    if (auto written = file->write(chunk); !written) {
      sink_failed = true;
      return fail(fmt::format("failed to save the update: {}", written.error()));
    }
    progress(chunk.size(), total);
    return {};
  };
  auto response = http::error_for_status(client_.send(request));
  if (!response)
    return fail(sink_failed ? response.error()
                            : fmt::format("failed to download the update: {}", response.error()));
  // Must precede the verification and the start, which both use the installer under its final
  // name.
  if (auto saved = file->commit(); !saved)
    return fail(fmt::format("failed to save the update: {}", saved.error()));

  // The file is checked where it lies, once in place, in a directory no one else can write, and
  // that same file is what runs.
  if (auto verified = minisign::verify_file(key_, release.signature, installer); !verified)
    return fail(fmt::format("the update's signature is not valid: {}", verified.error()));
  platform::SpawnOptions spawn{.argv = {installer.string()}, .env = std::nullopt};
  spawn.argv.insert(spawn.argv.end(), arguments_.begin(), arguments_.end());
  if (auto started = platform::spawn_detached(spawn); !started)
    return fail(fmt::format("failed to run the update installer: {}", started.error()));
  // The detached installer still needs its file, so the directory has to outlive this call.
  dir->keep();
  return {};
}

}  // namespace qz::app
