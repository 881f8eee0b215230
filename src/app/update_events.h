// The two events of the launcher's own update flow: "patch_status" (a status text) and
// "patch_progress" (an UpdateProgress). The launcher page shows them with the handlers of a
// patch run's status and overall progress.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/app_handle.h"

namespace qz::app {

// The payload of "patch_progress".
struct UpdateProgress {
  uint64_t processed = 0;  // bytes of the update received so far
  uint64_t total = 0;      // the download's length, from its Content-Length
  std::string current_file = "Launcher Update";
  // "Downloading Update (42.5%)": processed / total in single precision, times 100, printed
  // with one digit after the point.
  std::string status;

  static UpdateProgress of(uint64_t processed, uint64_t total);
  nlohmann::json to_json() const;
};

// Sends "patch_status" with the text as a JSON string to every view.
void emit_patch_status(framework::AppHandle& app, std::string_view text);

}  // namespace qz::app
