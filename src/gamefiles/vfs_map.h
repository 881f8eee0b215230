// The virtual file map: the file through which the game's shim reads some game files from the
// vault instead of the game directory. Every encrypted file is listed (with what the game needs
// to decrypt it: such files are never placed in the game directory), and on a virtualised
// channel every protected file too. Moddable files are never protected, so mods never appear
// here: they reach the game through the game directory. One map per game directory,
// "vfs-map-{folder name}.bin" in the channels base directory, replaced whole by each patch run
// (at the end of a full run, and on the skip path of a developer channel); nothing in the
// launcher reads it back, the game launch only computes its path.
//
// Byte format, integers little-endian, no header, magic or padding; a text is its byte count as
// a u64, then its UTF-8 bytes:
//   root (text) | entry count (u64) | entries | dev_skip (u8: 0 or 1)
//   entry: key (text) | tag (u32) | tag 0, Plain: blob name (text)
//                                 | tag 1, Encrypted: k, o, e (three texts, in that order)
// Entries come in bytewise key order. An empty map is 17 bytes plus the root's length.
//
// Threads: pure functions, and one writer: only the patch run writes maps, one run at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "app/sealed_partition.h"
#include "base/result.h"

namespace qz::gamefiles {

// The game reads root/blob instead of the file.
struct VfsPlain {
  std::string blob;
  bool operator==(const VfsPlain&) const = default;
};

// A file the manifest lists as encrypted, with its entry's three texts as the manifest gives them.
struct VfsEncrypted {
  std::string key;             // `k`: the key text the game's shim decrypts with
  std::string plain_hash;      // `o`: the SHA-1 of the plain content
  std::string encrypted_name;  // `e`: the blob name of the encrypted bytes in the vault
  bool operator==(const VfsEncrypted&) const = default;
};

using VfsEntry = std::variant<VfsPlain, VfsEncrypted>;

// Keyed by game-relative path with '/' separators, lower-cased: the form
// gamefiles::normalize_rule_path gives a manifest path.
using VfsEntries = std::map<std::string, VfsEntry>;

struct VfsMap {
  std::string root;  // the vault directory as text (bytes that are not UTF-8 as U+FFFD)
  VfsEntries entries;
  bool dev_skip = false;  // written on the skip path of a developer channel
};

// The map's bytes in the format above, in one buffer sized exactly beforehand.
std::vector<uint8_t> encode_string_map(const VfsMap& map);

// "vfs-map-{}.bin" in the channels base directory, {} the folder name of the channel's game
// directory, or "Quor" when that has no name or one that is not UTF-8. Touches nothing on disk.
std::filesystem::path vfs_map_path(const app::PatcherState& patcher,
                                   const app::ChannelArg& channel);

// The Plain entries of a virtualised channel: one for each path of `expected_hashes` (path as
// the manifest writes it -> expected hash; any map type) that is a protected file, keyed by its
// normalised path, its value the hash. Of two paths with one key, the later in the map's order
// counts.
void add_protected_entry(VfsEntries& entries, std::string_view path, std::string_view hash);

template <class PathMap>
VfsEntries build_vfs_entries(const PathMap& expected_hashes) {
  VfsEntries entries;
  for (const auto& [path, hash] : expected_hashes)
    add_protected_entry(entries, path, hash);
  return entries;
}

// Moves every entry of `from` into `into`, replacing an entry under the same key (so an
// Encrypted entry merged over the Plain ones wins). Keys are taken as they are.
void merge_vfs_entries(VfsEntries& into, VfsEntries&& from);

// The stored "virtualize" flag of `channel` (app::read_channel_flag): true exactly when it is
// "1", false for any other stored text, nullopt when nothing is stored, or the store's text.
Result<std::optional<bool>> read_virtualize_flag(const app::ChannelArg& channel,
                                                 const app::SealedPartition& config);

// The one writer of both patch-run maps: the map of `entries` under the vault directory of
// `patcher`, written to vfs_map_path through the shared atomic write with mode 0600 (it carries
// the files' `k`). Whatever is at the path (a symbolic link too) is replaced, never followed.
// Leftover temporaries of earlier map writes are removed first. Fails with the atomic write's
// text; the patch run goes on without a word.
Result<void> write_vfs_map(const app::PatcherState& patcher,
                           const app::ChannelArg& channel,
                           VfsEntries entries,
                           bool dev_skip);

}  // namespace qz::gamefiles
