// What the player reads when a game file cannot be downloaded, read or replaced: the texts of a
// failed bulk download, of files the system blocks (an antivirus, an application-control policy)
// and of a damaged file that cannot be replaced; and the set of blobs that failed their check in
// the vault, which the patch run queues again.
//
// Threads: plain functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "gamefiles/os_error.h"
#include "patch/bulk_download.h"

namespace qz::app {
struct PatcherState;
}  // namespace qz::app

namespace qz::patch {

// "{first} and {further} other file(s)": the name of several files in one message.
std::string several_files_text(std::string_view first, size_t further);

// The text for files the system blocked (gamefiles/os_error.h).
using gamefiles::blocked_file_message;

// The text for a damaged game file at `path` that could not be replaced with `error`: the
// replace-failure text for class kOrdinary, else blocked_file_message.
std::string replace_failure_message(gamefiles::ReplaceErrorClass error_class,
                                    std::string_view path,
                                    const gamefiles::OsError& error,
                                    const std::filesystem::path& folder);

// The text for a bulk download entry that failed, for the game file at `path` (the game-relative
// path the blob was fetched for): when the file the download wrote could not be opened at its
// verdict, or could not be written, because the system blocked it, blocked_file_message with the
// channels base directory; when the download failed its check and the file was gone by then (an
// antivirus took it), the antivirus text; otherwise "Download failed for {path}: {description}".
std::string download_failure_message(const app::PatcherState& state,
                                     std::string_view path,
                                     const DownloadFailure& failure);

// The blobs of the files whose blob was found in the vault but failed its check, which must be
// fetched again even where another file links the same blob. `results` (verification outcomes
// with the flags `blob_found` and `blob_verified`) and `list` (pairs of game-relative path and
// expected hash) run in parallel, position by position; a path's blob is the `e` of its entry in
// `encrypted_entries` (a map from path) when it has one, else its expected hash.
template <class Results, class WorkList, class EncryptedEntries>
std::unordered_set<std::string> collect_suspect_blobs(const Results& results,
                                                      const WorkList& list,
                                                      const EncryptedEntries& encrypted_entries) {
  std::unordered_set<std::string> suspects;
  for (size_t i = 0; i < results.size() && i < list.size(); ++i) {
    if (!results[i].blob_found || results[i].blob_verified)
      continue;
    const auto& [path, hash] = list[i];
    auto encrypted = encrypted_entries.find(path);
    suspects.insert(encrypted != encrypted_entries.end() ? encrypted->second.encrypted_name : hash);
  }
  return suspects;
}

}  // namespace qz::patch
