/*
 * Decides which code files of a game directory to examine, opens and locks each one found, and
 * returns a record that keeps their descriptors. run_integrity_check first resolves the two
 * directories, then takes the names from code_files and passes each through open_code_file, a
 * shared lock, an optional SHA-1 comparison and final_path_of_handle. The first failure ends the
 * run with a message meant for display, and no partial record is returned. An absent file is fatal
 * only for the two required names; other names are passed over.
 */
#include "launch/integrity_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/hash.h"
#include "base/utf8.h"
#include "gamefiles/names.h"
#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using gamefiles::OsError;
using gamefiles::ReplaceErrorClass;

constexpr std::string_view kExecutable = "quor.dat";
constexpr std::string_view kShim = "quor_shim.dll";

bool is_required(std::string_view name) {
  return equal_ignoring_ascii_case(name, kExecutable) || equal_ignoring_ascii_case(name, kShim);
}

// The size test must come first: for a name shorter than the suffix the subtraction would wrap
// around and substr would throw.
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         equal_ignoring_ascii_case(name.substr(name.size() - suffix.size()), suffix);
}

// A path as a message shows it: valid UTF-8, whatever bytes the file system gave.
std::string shown(const fs::path& path) {
  return utf8::to_valid_lossy(path.native());
}

// The folder the antivirus text names: the game directory's parent, or the game directory
// itself when it has none.
fs::path exclusion_folder(const fs::path& game_dir) {
  fs::path dir = game_dir;
  // A trailing slash leaves an empty filename, so "/games/Quor/" is first cut to "/games/Quor",
  // whose parent is "/games". The has_relative_path test stops the loop at "/", which is its own
  // parent and would otherwise never end.
  while (dir.has_relative_path() && !dir.has_filename())
    dir = dir.parent_path();
  const fs::path parent = dir.parent_path();
  // A bare relative name such as "Quor" has an empty parent, and "/" has itself; both fall back to
  // the directory.
  return parent.empty() || parent == dir ? dir : parent;
}

// The text of a failed open or read of a code file.
std::string file_error_text(const OsError& error,
                            std::string_view name,
                            const fs::path& game_dir,
                            bool reading) {
  // Classified before the wording is chosen, so a blocked file gets its own message whether the
  // open, the lock or the read failed.
  const ReplaceErrorClass error_class = gamefiles::classify_replace_error(error);
  if (error_class != ReplaceErrorClass::kOrdinary)
    return gamefiles::blocked_file_message(error_class, name, exclusion_folder(game_dir));
  if (reading)
    return fmt::format("Integrity: cannot read {}: {}", name, error.text);
  return fmt::format("Integrity: cannot lock {} ({}). Is another program using it?", name,
                     error.text);
}

std::string missing_text(std::string_view name) {
  return fmt::format("Integrity: {} is missing. Run Verify Integrity.", name);
}

// Holds the directory at `path` when it exists: nothing when its metadata cannot be read.
Result<std::optional<ResolvedDir>> resolve_dir(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  // lstat and O_NOFOLLOW agree on links: a symbolic link at this path exists for lstat but fails
  // O_DIRECTORY here, so it is reported as an error and not taken for an absent directory. O_PATH
  // needs no read permission on the directory itself.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid())
    return fail(fmt::format("Integrity: cannot open {}: {}", shown(path), os_error_text(errno)));
  Result<std::string> final_path = final_path_of_handle(fd.get());
  if (!final_path)
    return fail(fmt::format("Integrity: cannot resolve {}", shown(path)));
  // With the slash, "/games/Quor/" is no prefix of "/games/Quor2/a.dll"; without it, it would be.
  // The root "/" already ends in one and stays as it is.
  if (!final_path->ends_with('/'))
    *final_path += '/';
  return ResolvedDir{.final_path = std::move(*final_path), .handle = std::move(fd)};
}

// The names to examine, in order.
std::vector<std::string> code_files(const gamefiles::RootDir* root,
                                    const app::FileHashMap* verified) {
  std::vector<std::string> names;
  auto listed = [&names](std::string_view wanted) {
    for (const std::string& name : names) {
      if (equal_ignoring_ascii_case(name, wanted))
        return true;
    }
    return false;
  };
  if (verified) {
    for (const auto& [name, hash] : *verified) {
      if (is_code_file_name(name))
        names.push_back(name);
    }
    // Added even when the manifest omits it, so that run_integrity_check fails on it instead of
    // passing over it in silence. The shim is treated the same way below.
    if (!listed(kExecutable))
      names.emplace_back(kExecutable);
  } else {
    // Put in without consulting the listing, so an absent executable is still reported when the
    // directory cannot be opened or listed.
    names.emplace_back(kExecutable);
    if (root) {
      if (auto entries = root->list(""); entries) {
        for (const gamefiles::DirEntry& entry : *entries) {
          const std::string name = utf8::to_valid_lossy(entry.name);
          if (entry.kind == gamefiles::FileKind::kRegular && is_code_file_name(name))
            names.push_back(name);
        }
      }
    }
  }
  if (!listed(kShim))
    names.emplace_back(kShim);
  return names;
}

// Opens `name` beneath `root` as the check holds it: nothing when it counts as missing (a name
// that is no safe relative path, no entry there, a link on the way or at its end, not a regular
// file); else the descriptor or the failure of the open.
std::optional<gamefiles::OsResult<UniqueFd>> open_code_file(const gamefiles::RootDir* root,
                                                            std::string_view name) {
  // A null root means the game directory could not be opened; each name then counts as missing,
  // and the first required one fails the check. An embedded NUL would cut the name short in a
  // system call.
  if (!root || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  Result<std::string> disk = gamefiles::manifest_disk_path(name);
  if (!disk)
    return std::nullopt;
  gamefiles::OsResult<gamefiles::FileFacts> facts = root->stat(*disk);
  if (!facts) {
    // A stat failure that classifies as blocked is passed up, so the user learns of the block;
    // other stat failures count as a missing file.
    if (facts.error().code &&
        gamefiles::classify_replace_error(facts.error()) != ReplaceErrorClass::kOrdinary)
      return std::unexpected(facts.error());
    return std::nullopt;
  }
  if (facts->kind != gamefiles::FileKind::kRegular)
    return std::nullopt;
  gamefiles::OsResult<UniqueFd> fd = root->open_read(*disk);
  if (!fd && !fd.error().code)
    return std::nullopt;  // replaced by something that is no regular file meanwhile
  return fd;
}

gamefiles::FileId file_id_of_fd(const struct stat& st) {
  return gamefiles::FileId{
      gamefiles::FileId::Inode{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

}  // namespace

// The pointer leads into `files`, so it must not outlive the record. Null when no examined file
// has that name.
const ExaminedFile* CheckRecord::game_executable() const {
  for (const ExaminedFile& file : files) {
    if (equal_ignoring_ascii_case(file.name, kExecutable))
      return &file;
  }
  return nullptr;
}

// The extensions match on the ending alone, so "mods/x.ASI" counts, while the executable must
// match as a whole name: "bin/quor.dat" does not.
bool is_code_file_name(std::string_view name) {
  if (equal_ignoring_ascii_case(name, kExecutable))
    return true;
  return name.size() >= 4 &&
         (ends_with_ignoring_case(name, ".dll") || ends_with_ignoring_case(name, ".asi"));
}

// Asks the kernel for the path of the open descriptor, so the answer concerns the object actually
// opened, not whatever a path leads to by now.
Result<std::string> final_path_of_handle(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(1024, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0)
      return fail(os_error_text(errno));
    // readlink cuts a long result without an error, so a completely filled buffer may be
    // truncated: 1024 bytes in a 1024-byte buffer are read again with 2048.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    // With Linux's PATH_MAX of 4096 the limit is 16384; a full buffer of that size is still
    // doubled once, so 32768 is the last size tried.
    if (buffer.size() > PATH_MAX * 4)
      return fail(os_error_text(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
  // A file or directory removed since it was opened: the kernel's name no longer leads to it.
  if (buffer.empty() || buffer[0] != '/' || buffer.ends_with(" (deleted)"))
    return fail(os_error_text(ENOENT));
  return buffer;
}

Result<std::shared_ptr<const CheckRecord>> run_integrity_check(const fs::path& game_dir,
                                                               const fs::path& vault_dir,
                                                               const app::FileHashMap* verified) {
  // Everything opened lives in `record` from the start, so a failure closes it all.
  auto record = std::make_shared<CheckRecord>();
  for (const fs::path* dir : {&game_dir, &vault_dir}) {
    Result<std::optional<ResolvedDir>> resolved = resolve_dir(*dir);
    if (!resolved)
      return fail(std::move(resolved.error()));
    // An absent directory adds no entry, so a position in `dirs` does not tell which directory it
    // is.
    if (*resolved)
      record->dirs.push_back(std::move(**resolved));
  }

  gamefiles::OsResult<gamefiles::RootDir> root = gamefiles::RootDir::open(game_dir);
  const gamefiles::RootDir* root_ptr = root ? &*root : nullptr;
  for (std::string& name : code_files(root_ptr, verified)) {
    std::optional<gamefiles::OsResult<UniqueFd>> opened = open_code_file(root_ptr, name);
    if (!opened) {
      if (is_required(name))
        return fail(missing_text(name));
      continue;
    }
    if (!*opened)
      return fail(file_error_text(opened->error(), name, game_dir, /*reading=*/false));
    UniqueFd fd = std::move(**opened);
    // Locked before hashing, so the contents are read with the lock already held. LOCK_NB makes an
    // exclusive lock held elsewhere fail at once instead of stalling the launch; other shared
    // locks do not conflict. The lock lasts as long as the open descriptor, which moves into the
    // record below.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
      return fail(file_error_text(OsError::from_code(errno), name, game_dir, false));

    if (verified) {
      const auto hash = verified->find(name);
      // With a manifest, a name without a hash can only be one that code_files added itself.
      if (hash == verified->end()) {
        if (is_required(name))
          return fail(fmt::format("Integrity: manifest has no hash for {}", name));
      } else {
        std::expected<Sha1Digest, int> digest = sha1_fd(fd.get());
        if (!digest)
          return fail(file_error_text(OsError::from_code(digest.error()), name, game_dir, true));
        if (!equal_ignoring_ascii_case(to_hex(*digest), hash->second))
          return fail(fmt::format(
              "Integrity: {} does not match the verified version. Run Verify Integrity.", name));
      }
    }

    Result<std::string> final_path = final_path_of_handle(fd.get());
    if (!final_path)
      return fail(fmt::format("Integrity: cannot resolve path of {}", name));
    std::optional<gamefiles::FileId> id;
    struct stat st;
    // A failed fstat leaves the id empty and does not fail the check.
    if (::fstat(fd.get(), &st) == 0)
      id = file_id_of_fd(st);
    record->files.push_back(ExaminedFile{.handle = std::move(fd),
                                         .name = std::move(name),
                                         .final_path = std::move(*final_path),
                                         .id = id});
  }
  return std::shared_ptr<const CheckRecord>(std::move(record));
}

}  // namespace qz::launch
