// For tests: what Debian's Python makes of TOML files with its standard `tomllib`, the peer
// against which the settings files are checked, and the settings as the JSON such a reading gives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "game_settings/settings.h"
#include "game_settings/test_support.h"
#include "testing/command.h"
#include "testing/peers.h"

namespace qz::game_settings::testing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

inline constexpr const char* kPython = "/usr/bin/python3";

// Run as "script json|accept file...": one line a file, "!" and the exception's name when
// tomllib refuses it, else "ok" (accept) or its document as JSON with the keys in file order,
// dates, infinities and NaN as text (json).
inline constexpr const char* kTomllibScript = R"(
import json, math, sys, tomllib
def plain(v):
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, float) and not math.isfinite(v):
        return repr(v)
    return v
for path in sys.argv[2:]:
    try:
        with open(path, "rb") as f:
            document = tomllib.load(f)
    except Exception as e:
        print("!" + type(e).__name__)
        continue
    print("ok" if sys.argv[1] == "accept" else json.dumps(plain(document), default=str))
)";

inline std::vector<std::string> tomllib_lines(std::string_view mode,
                                              const std::vector<fs::path>& files) {
  std::string command =
      std::string(kPython) + " -c " + test::shell_quote(kTomllibScript) + " " + std::string(mode);
  for (const fs::path& file : files)
    command += " " + test::shell_quote(file.string());
  std::istringstream output(test::output_of(command));
  std::vector<std::string> lines;
  for (std::string line; std::getline(output, line);)
    lines.push_back(line);
  if (lines.size() != files.size())
    throw std::runtime_error("tomllib answered " + std::to_string(lines.size()) + " of " +
                             std::to_string(files.size()) + " files");
  return lines;
}

// Whether tomllib accepts each file.
inline std::vector<bool> tomllib_accepts(const std::vector<fs::path>& files) {
  std::vector<bool> out;
  for (const std::string& line : tomllib_lines("accept", files))
    out.push_back(line == "ok");
  return out;
}

// tomllib's reading of each file: the document, or nothing when it refuses the file.
inline std::vector<std::optional<ordered_json>> tomllib_read(const std::vector<fs::path>& files) {
  std::vector<std::optional<ordered_json>> out;
  for (const std::string& line : tomllib_lines("json", files)) {
    if (line.starts_with("!")) {
      out.emplace_back();
      continue;
    }
    auto document = json::parse<ordered_json>(line);
    if (!document)
      throw std::runtime_error("tomllib output is no JSON: " + line);
    out.emplace_back(std::move(*document));
  }
  return out;
}

// `settings` as a TOML reader gives the canonical file: the four tables in file order, the
// raw sections only when there are any.
inline ordered_json settings_as_json(const Settings& settings) {
  ordered_json game = ordered_json::object();
  for (const auto& [name, member] : kGameSettingsFields)
    game[std::string(name)] = settings.game.*member;
  ordered_json hotkeys = ordered_json::object();
  for (size_t field = 0; field < kHotkeyFieldCount; ++field)
    hotkeys[std::string(kHotkeyFieldNames[field])] =
        settings.hotkeys.slots[kHotkeyFieldSlots[field]];
  ordered_json registry = ordered_json::object();
  for (const auto& [key, value] : settings.registry)
    std::visit([&](const auto& item) { registry[key] = item; }, value);
  ordered_json out = {{"game", game}, {"hotkeys", hotkeys}, {"registry", registry}};
  if (!settings.raw_settings.empty()) {
    ordered_json raw = ordered_json::object();
    for (const auto& [section, keys] : settings.raw_settings) {
      raw[section] = ordered_json::object();
      for (const auto& [key, value] : keys)
        raw[section][key] = value;
    }
    out["raw_settings"] = raw;
  }
  return out;
}

// Checks that tomllib reads each file as the JSON of its settings: same values, same key order.
inline void expect_tomllib_reads(const std::vector<std::pair<fs::path, Settings>>& files) {
  std::vector<fs::path> paths;
  for (const auto& [path, settings] : files)
    paths.push_back(path);
  const auto read = tomllib_read(paths);
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(read[i].has_value()) << "tomllib refused " << files[i].first;
    EXPECT_EQ(read[i]->dump(), settings_as_json(files[i].second).dump()) << files[i].first;
  }
}

}  // namespace qz::game_settings::testing
