// For the verification's tests, probes and benchmarks: a vault and a game directory in a
// temporary folder with a real store beside them, and helpers that put blobs, game copies and
// verification records there.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/sealed_partition.h"
#include "base/hash.h"
#include "base/kv_store.h"
#include "gamefiles/cached_file.h"
#include "gamefiles/file_facts.h"
#include "gamefiles/manifest_split.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/root_dir_testing.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::patch::testing {

namespace fs = std::filesystem;

// The blob name of `content`.
inline std::string blob_name_of(std::string_view content) {
  return to_hex(sha1(kv::bytes_of(content)));
}

// The Windows file time of `at`.
inline uint64_t file_time_of(std::chrono::system_clock::time_point at) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  return gamefiles::windows_file_time(since.count() / 1'000'000'000,
                                      static_cast<uint32_t>(since.count() % 1'000'000'000));
}

inline constexpr uint64_t kFileTimePerSecond = 10'000'000;

struct VerifyTree {
  TempDir dir;
  fs::path vault = dir / "Vault";
  fs::path game = dir / "Quor";
  kv::Store store = [this] {
    constexpr std::array<std::string_view, 1> kNames = {"verification"};
    return kv::Store::open(dir / "db", kNames).value();
  }();
  app::SealedPartition verification{app::StoreKey(std::array<uint8_t, 32>{7}),
                                    store.partition("verification").value()};
  std::map<std::string, gamefiles::EncryptedBlob> encrypted;
  std::map<std::string, std::string> own;
  std::vector<std::unique_ptr<gamefiles::ScopedFileFault>> faults;

  VerifyTree() {
    fs::create_directories(vault);
    fs::create_directories(game);
  }

  // Writes `content` into the vault under its blob name (or `name`), which it answers.
  std::string put_blob(std::string_view content, std::string name = "") {
    if (name.empty())
      name = blob_name_of(content);
    test::write_file(vault / name, content);
    return name;
  }
  void put_game(std::string_view rel, std::string_view content) {
    fs::create_directories((game / rel).parent_path());
    test::write_file(game / rel, content);
  }
  void link_game(std::string_view blob, std::string_view rel) {
    fs::create_directories((game / rel).parent_path());
    fs::create_hard_link(vault / blob, game / rel);
  }
  // A record that matches the blob as it is now, confirmed at `last_verified`.
  void record(std::string_view blob, uint64_t last_verified) {
    gamefiles::FileFacts facts = gamefiles::RootDir::open(vault)->stat(blob).value();
    gamefiles::save_cached_file(verification, blob,
                                {facts.id, facts.size, facts.modified, last_verified});
  }
  void fault(gamefiles::FileOp op, const fs::path& path, int code) {
    faults.push_back(std::make_unique<gamefiles::ScopedFileFault>(op, path, code));
  }
};

}  // namespace qz::patch::testing
