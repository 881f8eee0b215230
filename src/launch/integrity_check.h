// `run_integrity_check`, the last look at the game's code files before the game starts: the
// executable "quor.dat", the shim "quor_shim.dll" and every other ".dll" or ".asi". Each is opened
// and held open for the whole game session, under a shared lock (flock LOCK_SH | LOCK_NB, which
// stands for the share mode that keeps other programs from writing it: a program holding an
// exclusive lock makes the check fail, and no cooperating writer gets one while the game runs).
// When the channel's last patch run recorded its files, each file's SHA-1 is compared with the
// recorded hash, over the very descriptor that stays open. The game and vault directories are held
// too, with their final paths.
//
// Names come from the verified map (the manifest's paths) or from the game directory's listing.
// A name reaches the disk only after '\' -> '/' and the relative-path check (manifest_disk_path),
// and only through the file layer beneath the game directory (RootDir): no link is followed at
// any component, only regular files are opened, and no open can block (a FIFO is refused at once).
// A name that fails any of this counts as missing, so nothing outside the game directory is ever
// opened.
//
// Failure texts (the name as listed):
//   "Integrity: cannot open {dir}: {os error}", "Integrity: cannot resolve {dir}"
//   "Integrity: {} is missing. Run Verify Integrity."           (quor.dat or quor_shim.dll)
//   "Integrity: cannot lock {} ({os error}). Is another program using it?"
//   "Integrity: cannot read {}: {os error}"
//   "Integrity: manifest has no hash for {}"                     (quor.dat or quor_shim.dll)
//   "Integrity: {} does not match the verified version. Run Verify Integrity."
//   "Integrity: cannot resolve path of {}"
//   and, for the antivirus and application-control codes, blocked_file_message's texts naming
//   the file and the game directory's parent.
// On failure every descriptor opened so far is closed before the text is returned.
//
// Threads: the check runs on one thread; the record it answers is immutable and shared (the link
// server and the game session hold it until the game has ended).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/patcher_state.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "gamefiles/file_facts.h"

namespace qz::launch {

// A directory held for the session: its final path with a trailing '/', and its descriptor
// (O_PATH).
struct ResolvedDir {
  std::string final_path;
  UniqueFd handle;
};

// A code file held for the session: its descriptor (read-only, under the shared lock), the name
// as listed, its final path and its identity.
struct ExaminedFile {
  UniqueFd handle;
  std::string name;
  std::string final_path;
  std::optional<gamefiles::FileId> id;
};

struct CheckRecord {
  std::vector<ResolvedDir> dirs;    // the game directory's first, then the vault's, each if present
  std::vector<ExaminedFile> files;  // in list order

  // The first examined file named "quor.dat" ignoring ASCII case (the check always has one).
  const ExaminedFile* game_executable() const;
};

// True when `name`, lower-cased in ASCII, is "quor.dat", or is at least 4 bytes long and ends in
// ".dll" or ".asi".
bool is_code_file_name(std::string_view name);

// The final path of an open descriptor, as the kernel names it (the case kept).
Result<std::string> final_path_of_handle(int fd);

// The check (see above). `verified` is the channel's verified map, null when there is none.
Result<std::shared_ptr<const CheckRecord>> run_integrity_check(
    const std::filesystem::path& game_dir,
    const std::filesystem::path& vault_dir,
    const app::FileHashMap* verified);

}  // namespace qz::launch
