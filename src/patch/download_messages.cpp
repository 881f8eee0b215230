#include "patch/download_messages.h"

#include <fmt/format.h>

#include <cerrno>

#include "app/patcher_state.h"

namespace qz::patch {

using gamefiles::ReplaceErrorClass;

std::string several_files_text(std::string_view first, size_t further) {
  return fmt::format("{} and {} other file(s)", first, further);
}

std::string replace_failure_message(ReplaceErrorClass error_class,
                                    std::string_view path,
                                    const gamefiles::OsError& error,
                                    const std::filesystem::path& folder) {
  if (error_class == ReplaceErrorClass::kOrdinary)
    return fmt::format(
        "A damaged game file ({}) could not be replaced: {}. Close any program that may be using "
        "it, then try again.",
        path, error.text);
  return blocked_file_message(error_class, path, folder);
}

std::string download_failure_message(const app::PatcherState& state,
                                     std::string_view path,
                                     const DownloadFailure& failure) {
  if (failure.file_error) {
    const ReplaceErrorClass error_class = gamefiles::classify_replace_error(*failure.file_error);
    if (error_class != ReplaceErrorClass::kOrdinary)
      return blocked_file_message(error_class, path, state.channels_base_dir);
    if (failure.kind == DownloadFailure::Kind::kVerification && failure.file_error->code == ENOENT)
      return blocked_file_message(ReplaceErrorClass::kAntivirus, path, state.channels_base_dir);
  }
  return fmt::format("Download failed for {}: {}", path, failure.description);
}

}  // namespace qz::patch
