// The dumps in the crash folder: which entries of its listing are dumps of the game, and the order
// the upload takes them in.
//
// A dump is an entry whose name, read as UTF-8 with invalid bytes replaced and lower-cased in
// ASCII, is at least 9 bytes long, begins with "quor.dat" followed by '.' or '(', and whose text
// after the last dot is exactly "dmp"; and whose kind, as the listing gives it, is a regular file.
// Directories, links, FIFOs, sockets and devices are never dumps (a FIFO would block whoever
// opens it). An entry whose facts cannot be read is skipped.
//
// Threads: plain functions; the folder is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gamefiles/root_dir.h"

namespace qz::crash {

struct DumpCandidate {
  std::filesystem::path path;  // the folder joined with the entry's raw name
  int64_t modified = 0;        // last-write time, a Windows file time compared as signed
};

// Whether `name` (raw bytes) is the name of a dump.
bool is_dump_name(std::string_view name);

// The next dump among the front of `entries` (the listing of `folder`, opened as `root`), taking
// every entry it looks at off the front; nothing once the listing is used up.
std::optional<DumpCandidate> next_dump_file(const gamefiles::RootDir& root,
                                            const std::filesystem::path& folder,
                                            std::span<const gamefiles::DirEntry>& entries);

// Oldest first; equal times by path, component by component.
void sort_dump_files(std::vector<DumpCandidate>& candidates);

}  // namespace qz::crash
