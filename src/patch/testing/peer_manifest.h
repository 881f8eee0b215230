// For the patch engine's tests, probes and benchmarks: channel manifests sealed by the manifest
// peer (tests/peers/manifest/make_manifests.py --seal) with the key this build was configured
// with (QZ_MANIFEST_KEY, which the target must define), written where the content service's
// stand-in serves them.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <variant>

#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"

namespace qz::patch::testing {

// One file of a manifest: a plain entry's hash, or an encrypted entry's k, o and e.
struct EncryptedEntry {
  std::string k, o, e;
};
using ManifestEntry = std::variant<std::string, EncryptedEntry>;
using ManifestFiles = std::map<std::string, ManifestEntry>;

// Seals the manifest of `version` and `files` into `out` (its folders made); throws when the
// peer fails.
inline void write_sealed_manifest(const std::filesystem::path& out,
                                  uint32_t version,
                                  const ManifestFiles& files) {
  nlohmann::json described = {{"version", version}, {"files", nlohmann::json::object()}};
  for (const auto& [path, entry] : files) {
    if (const auto* hash = std::get_if<std::string>(&entry))
      described["files"][path] = *hash;
    else {
      const auto& encrypted = std::get<EncryptedEntry>(entry);
      described["files"][path] = {{"k", encrypted.k}, {"o", encrypted.o}, {"e", encrypted.e}};
    }
  }
  std::filesystem::create_directories(out.parent_path());
  const std::filesystem::path spec = out.string() + ".json";
  const std::filesystem::path key = out.string() + ".key";
  test::write_file(spec, described.dump());
  test::write_file(key, QZ_MANIFEST_KEY);
  const test::CommandOutput made = test::run_program(
      {"/usr/bin/python3", (test::source_dir() / "tests/peers/manifest/make_manifests.py").string(),
       "--seal", key.string(), spec.string(), out.string()});
  std::filesystem::remove(spec);
  std::filesystem::remove(key);
  if (made.status != 0)
    throw std::runtime_error("the manifest peer failed");
}

}  // namespace qz::patch::testing
