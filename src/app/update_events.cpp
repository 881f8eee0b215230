/*
 * Builds the progress payload and sends the status text for the launcher's own update.
 */
#include "app/update_events.h"

#include <fmt/format.h>

namespace qz::app {

UpdateProgress UpdateProgress::of(uint64_t processed, uint64_t total) {
  // Converted before dividing, since integer division would give 0 until the last byte: 425 of
  // 1000 gives 42.5.
  float percent = static_cast<float>(processed) / static_cast<float>(total) * 100.0f;
  return UpdateProgress{.processed = processed,
                        .total = total,
                        .status = fmt::format("Downloading Update ({:.1f}%)", percent)};
}

nlohmann::json UpdateProgress::to_json() const {
  return {{"processed", processed},
          {"total", total},
          {"current_file", current_file},
          {"status", status}};
}

void emit_patch_status(framework::AppHandle& app, std::string_view text) {
  app.emit("patch_status", std::string(text));
}

}  // namespace qz::app
