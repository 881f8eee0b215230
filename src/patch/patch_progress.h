// `PatchProgress`: the messages a patch run sends the page that started it, over the progress
// channel the page passed as "onProgress". One JSON object each, written without spaces, its two
// members in this order: "event" (which message) and "data":
//   {"event":"status","data":"Verifying..."}
//   {"event":"overall","data":{"status":"Verifying...","processed":3,"total":10,"current_file":"a"}}
//   {"event":"downloadPhaseStart","data":12}
//   {"event":"downloadFile","data":{"name":"data/ui/a.png","progress":0.35}}
//   {"event":"downloadFile","data":null}
// "progress" is the shortest decimal text that reads back as the same double, always with a
// fraction ("0.35", "1.0"); a value that is not finite is written null. Text that is not UTF-8 is
// written with replacement characters. The page's readers are in
// frontend/src/lib/launcher/patch-run.ts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "framework/channel.h"

namespace qz::patch {

namespace progress {

// A new status text for the run.
struct Status {
  std::string text;
};

// Progress of the current phase.
struct Overall {
  std::string status;
  uint64_t processed = 0;
  uint64_t total = 0;
  std::string current_file;
};

// A download phase begins: the number of files it will fetch.
struct DownloadPhaseStart {
  uint64_t files = 0;
};

// The featured download and its completed fraction, 0.0 to 1.0; none when absent.
struct FeaturedDownload {
  std::string name;
  double progress = 0;
};
struct DownloadFile {
  std::optional<FeaturedDownload> file;
};

}  // namespace progress

using PatchProgress = std::variant<progress::Status,
                                   progress::Overall,
                                   progress::DownloadPhaseStart,
                                   progress::DownloadFile>;

// The JSON text of one message, as above.
std::string patch_progress_json(const PatchProgress& message);

// Sends one message on `channel`. Nothing here fails: a page that has gone away simply receives
// nothing, and the run goes on.
void emit_patch_progress(const framework::Channel& channel, const PatchProgress& message);

}  // namespace qz::patch
