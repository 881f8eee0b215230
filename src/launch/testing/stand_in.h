// For the launch's tests: the stand-in games (tests/game_link/stand_in_*.cpp), installed into a
// game directory with their script, checked for a start, and what they report in
// "Settings/stand_in_result.txt".
// Needs the build's QZ_STAND_IN_LINUX_DIR and QZ_STAND_IN_WINDOWS_DIR (the launch's tests have
// them).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "launch/game_start.h"
#include "launch/integrity_check.h"
#include "launch/link_key.h"
#include "launch/link_settings.h"
#include "launch/testing/link_bytes.h"

namespace qz::launch::testing {

enum class StandIn { kLinux, kWindows };

inline std::filesystem::path stand_in_dir(StandIn kind) {
  return kind == StandIn::kLinux ? QZ_STAND_IN_LINUX_DIR : QZ_STAND_IN_WINDOWS_DIR;
}

// Copies the stand-in's "quor.dat" and "quor_shim.dll" into `game_dir` (made when missing) and
// writes its script, one step a line.
inline void install_stand_in(StandIn kind,
                             const std::filesystem::path& game_dir,
                             const std::vector<std::string>& script) {
  namespace fs = std::filesystem;
  fs::create_directories(game_dir);
  for (const char* name : {"quor.dat", "quor_shim.dll"})
    fs::copy_file(stand_in_dir(kind) / name, game_dir / name, fs::copy_options::overwrite_existing);
  std::ofstream out(game_dir / "stand_in_script.txt", std::ios::binary | std::ios::trunc);
  for (const std::string& step : script)
    out << step << "\n";
}

// The start's inputs of the game installed in `game_dir`, held by a fresh integrity check over the
// vault "Vault" in `base_dir`: its "quor.dat", the map "vfs-map-Quor.bin" in `base_dir`, the
// game's variables `env_pairs` and the launcher's environment `launcher_env` (the process's own
// when absent). Throws std::runtime_error with the check's text when the check fails.
inline StartInputs checked_start_inputs(
    const std::filesystem::path& game_dir,
    const std::filesystem::path& base_dir,
    std::vector<std::pair<std::string, std::string>> env_pairs,
    std::optional<std::vector<std::string>> launcher_env = std::nullopt) {
  Result<std::shared_ptr<const CheckRecord>> record =
      run_integrity_check(game_dir, base_dir / "Vault", nullptr);
  if (!record)
    throw std::runtime_error(record.error());
  return StartInputs{.exe_path = game_dir / "quor.dat",
                     .game_dir = game_dir,
                     .vault_dir = base_dir / "Vault",
                     .map_path = base_dir / "vfs-map-Quor.bin",
                     .env_pairs = std::move(env_pairs),
                     .check = *record,
                     .launcher_env = std::move(launcher_env)};
}

// The lines of the stand-in's last result file; empty before the first.
inline std::vector<std::string> stand_in_result(const std::filesystem::path& game_dir) {
  std::ifstream in(game_dir / "Settings" / "stand_in_result.txt", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Whether the result holds `line`.
inline bool result_has(const std::vector<std::string>& result, const std::string& line) {
  for (const std::string& got : result) {
    if (got == line)
      return true;
  }
  return false;
}

// The game's three variables as the launch passes them: the sealed configuration, the session
// key in hex, the sealed map path, under the names of `settings`.
inline std::vector<std::pair<std::string, std::string>> game_variables(
    const LinkSettings& settings,
    LinkKey& key,
    const std::string& session_hex,
    const std::string& config,
    const std::string& map_path) {
  Result<std::string> sealed_config = seal_hex(key, Bytes(config.begin(), config.end()));
  Result<std::string> sealed_map = seal_hex(key, Bytes(map_path.begin(), map_path.end()));
  return {{settings.config_var.reveal().str(), sealed_config.value_or("")},
          {settings.key_var.reveal().str(), session_hex},
          {settings.map_path_var.reveal().str(), sealed_map.value_or("")}};
}

}  // namespace qz::launch::testing
