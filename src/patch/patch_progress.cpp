#include "patch/patch_progress.h"

#include <fmt/format.h>

#include <cmath>

#include "base/json_messages.h"
#include "framework/bridge/bridge_messages.h"

namespace qz::patch {
namespace {

std::string string_json(const std::string& text) {
  return framework::to_json_text(nlohmann::json(text));
}

std::string message(std::string_view event, std::string_view data_json) {
  return fmt::format(R"({{"event":"{}","data":{}}})", event, data_json);
}

struct Writer {
  std::string operator()(const progress::Status& status) const {
    return message("status", string_json(status.text));
  }
  std::string operator()(const progress::Overall& overall) const {
    return message("overall",
                   fmt::format(R"({{"status":{},"processed":{},"total":{},"current_file":{}}})",
                               string_json(overall.status), overall.processed, overall.total,
                               string_json(overall.current_file)));
  }
  std::string operator()(const progress::DownloadPhaseStart& start) const {
    return message("downloadPhaseStart", fmt::format("{}", start.files));
  }
  std::string operator()(const progress::DownloadFile& download) const {
    if (!download.file)
      return message("downloadFile", "null");
    const double progress = download.file->progress;
    return message("downloadFile",
                   fmt::format(R"({{"name":{},"progress":{}}})", string_json(download.file->name),
                               std::isfinite(progress) ? json::float_text(progress) : "null"));
  }
};

}  // namespace

std::string patch_progress_json(const PatchProgress& message) {
  return std::visit(Writer{}, message);
}

void emit_patch_progress(const framework::Channel& channel, const PatchProgress& message) {
  channel.send_text(patch_progress_json(message));
}

}  // namespace qz::patch
