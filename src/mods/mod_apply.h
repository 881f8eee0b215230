// Applying one mod archive to the vault. A mod is a tar archive that replaces some of the game's
// moddable files (images, textures, sounds). Nothing of it reaches the game as it was: each file
// that stands for a moddable file of the manifest is size-checked, decoded and written anew (a
// file under an audio rule as WAV, every other one as PNG), and the new bytes are kept in the
// vault under their blob name. The outcome is the archive's override table, from manifest paths
// to blob names, which the patch run lays over the manifest's own hashes.
//
// The vault is one flat directory of files named by the SHA-1 of their content, shared by every
// channel, archive and downloaded game file. A blob is put in place by gamefiles::put_if_absent
// (gamefiles/vault.h): a temporary written, flushed and given the blob's name, never over an
// entry already there, which is taken as the blob without being read or rewritten. So an
// interrupted write never leaves a short file under a blob name, and a blob that is there is
// never touched.
//
// Threads: pure functions of their inputs and the vault; the patch run applies one archive at a
// time, and the busy state keeps other vault writers away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "gamefiles/path_rules.h"

namespace qz::mods {

// The largest file a mod may carry, in bytes (its declared size); one byte more fails the archive.
inline constexpr uint64_t kModFileSizeLimit = 2'097'152;

// Manifest path, spelt as the manifest spells it -> blob name of the mod's re-encoded file.
using ModOverrides = std::map<std::string, std::string>;

// The manifest paths that a mod may name, found by their lower-cased form (full Unicode case
// mapping, nothing else changed). Of two paths that lower-case alike, the bytewise-smaller is
// kept. Built once per run from the manifest's own hashes (any map keyed by the paths as
// written; only the keys count) and used for every archive of the run.
class ManifestPathIndex {
 public:
  template <class PathMap>
  explicit ManifestPathIndex(const PathMap& manifest_hashes) {
    for (const auto& entry : manifest_hashes)
      add(entry.first);
    seal();
  }

  // The manifest's spelling of the path whose lower-cased form is `key`, or null.
  const std::string* find(std::string_view key) const;

  // What an application record is made against: SHA-256 of every manifest path, sorted bytewise
  // and each followed by a NUL byte, as 64 lower-case hex digits.
  const std::string& paths_digest() const { return paths_digest_; }

 private:
  void add(std::string_view path);
  void seal();

  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> by_key_;
  std::vector<std::string_view> paths_;  // the caller's paths, while the constructor runs
  std::string paths_digest_;
};

// The form of an archive entry's path that is looked up in the index: the path's bytes as UTF-8
// (each invalid sequence U+FFFD), every '\' made '/', every leading "./" and then every leading
// '/' removed, the rest lower-cased. "./Data\UI/Title.PNG" gives "data/ui/title.png";
// "/./data/x" gives "./data/x", which names nothing.
std::string archive_entry_key(std::string_view entry_path);

// The mod step's two checks of a file that stands for the moddable manifest path `path`, which
// packaging also makes, so that nothing is packaged that the mod step would refuse:
//   "file '{path}' is {size} bytes, exceeds 2097152 byte limit"   more than kModFileSizeLimit
Result<void> check_mod_file_size(std::string_view path, uint64_t size);
//   "failed to sanitize '{path}': {reason}"   the content is not the WAV (kAudio) or PNG (any other
//                                             moddable kind) it must be; else the clean bytes
//   "file '{path}' is {size} bytes, exceeds 2097152 byte limit"   the clean bytes are larger than
//                                             a file the step takes (size: theirs)
Result<std::vector<uint8_t>> sanitize_mod_file(std::string_view path,
                                               gamefiles::ModdableKind kind,
                                               std::span<const uint8_t> content);

// Applies the archive open as `archive` (read from its start) to the vault at `vault_dir`: for
// each regular-file entry, in archive order, whose key names a manifest path P, checks that P is
// moddable and the entry's declared size within the limit, reads and re-encodes the content and
// keeps the result as a blob; a later entry for the same P replaces the earlier one in the table
// (both blobs stay). Entries of any other kind, or that name no manifest path, are passed over
// without a word. Before each entry it asks `cancelled` (when given) and, once that says so, ends
// with "cancelled": a run that is cancelled waits for one entry at most. The descriptor is closed
// before this returns, whatever happens.
//
// On success every key of the table is a manifest path as written and moddable, and every value
// names a blob present in the vault. Every failure ends the whole archive with its text alone
// (blobs kept for earlier entries stay, unreferenced until the vault collection):
//   "Failed to create vault: {os error}"                 the vault or a parent cannot be made
//   "Failed to read tar entries: {reason}"               the archive cannot be read at all
//   "Tar entry error: {reason}"                          a damaged header between entries
//   "file '{P}' is not in the moddable whitelist"
//   "file '{P}' is {size} bytes, exceeds 2097152 byte limit"
//   "Failed to read '{P}': {reason}"                     the content cannot be read
//   "failed to sanitize '{P}': {reason}"                 sanitize_wav's or sanitize_png's text
//   "file '{P}' is {size} bytes, exceeds 2097152 byte limit"   the re-encoded file is larger
//   "Failed to write mod to vault: {os error}"
//   "cancelled"
Result<ModOverrides> apply_mod_archive(UniqueFd archive,
                                       const ManifestPathIndex& index,
                                       const std::filesystem::path& vault_dir,
                                       const std::function<bool()>& cancelled = {});

}  // namespace qz::mods
