/*
 * Checks names and relative paths, and joins an accepted path to a base directory. The checks
 * split a path at its separators and put each part through one shared test, whose reason text ends
 * up in the error message. The join runs the path check first, then walks the directories that
 * exist, opening each one relative to the one before. It creates nothing on disk.
 */
#include "base/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <string>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Why `name` cannot be a path component, or empty when it can.
std::string_view name_fault(std::string_view name, bool backslash_refused) {
  if (name.empty())
    return "it is empty";
  if (name == "." || name == "..")
    return "\".\" and \"..\" are not allowed";
  if (name.find('\0') != std::string_view::npos)
    return "it contains a NUL byte";
  if (backslash_refused && name.find('\\') != std::string_view::npos)
    return "backslashes are not allowed";
  return {};
}

std::unexpected<std::string> path_failure(std::string_view path, std::string_view reason) {
  return fail(fmt::format("unsafe path {}: {}", quoted_for_message(path), reason));
}

}  // namespace

std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    utf8::Scalar s = utf8::decode_at(text, pos);
    // A replacement character in the input is valid text, so its own bytes EF BF BD are let
    // through. The same value from other bytes means they did not decode, and each of them is
    // shown as hex: a byte FF becomes \xff.
    const bool invalid =
        s.value == utf8::kReplacement && text.substr(pos, s.length) != "\xEF\xBF\xBD";
    if (invalid) {
      for (size_t i = 0; i < s.length; ++i)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos + i]));
    } else if (s.value == '"' || s.value == '\\') {
      out += '\\';
      out += static_cast<char>(s.value);
    } else if (s.value < 0x20 || s.value == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(s.value));
    } else {
      out.append(text.substr(pos, s.length));
    }
    pos += s.length;
  }
  out += '"';
  return out;
}

Result<void> check_file_name(std::string_view name, Backslash backslash) {
  std::string_view fault = name_fault(name, backslash != Backslash::kNameChar);
  // name_fault leaves '/' alone, because check_relative_path has already split there; a single
  // name has to be searched for it here.
  if (fault.empty() && name.find('/') != std::string_view::npos)
    fault = "it contains '/'";
  if (!fault.empty())
    return fail(fmt::format("unsafe name {}: {}", quoted_for_message(name), fault));
  return {};
}

Result<void> check_relative_path(std::string_view path, Backslash backslash) {
  const std::string_view separators = backslash == Backslash::kSeparator ? "/\\" : "/";
  // Must come first: front() below needs at least one character.
  if (path.empty())
    return path_failure(path, "it is empty");
  if (separators.find(path.front()) != std::string_view::npos)
    return path_failure(path, "absolute paths are not allowed");
  for (size_t start = 0;;) {
    size_t slash = path.find_first_of(separators, start);
    // With no separator left, slash is npos and the huge count is cut to the end of the path. For
    // "a/" the second round starts at 2, finds nothing and gets an empty part, so a trailing
    // separator is refused.
    std::string_view part = path.substr(start, slash - start);
    if (part.empty())
      return path_failure(path, "it has an empty component");
    if (std::string_view fault = name_fault(part, backslash == Backslash::kRefused); !fault.empty())
      return path_failure(path, fault);
    if (slash == std::string_view::npos)
      return {};
    start = slash + 1;
  }
}

Result<fs::path> safe_join(const fs::path& base, std::string_view relative) {
  if (Result<void> ok = check_relative_path(relative); !ok)
    return fail(std::move(ok.error()));
  // An absolute right-hand side would replace `base` here; the check above rules that out.
  fs::path joined = base / fs::path(relative);

  UniqueFd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT)
      return joined;  // nothing exists under it yet
    return path_failure(
        relative,
        fmt::format("cannot open {}: {}", quoted_for_message(base.string()), errno_text(errno)));
  }
  // Kept for the messages; the lookups go through `dir`.
  fs::path walked = base;
  for (size_t start = 0;;) {
    size_t slash = relative.find('/', start);
    std::string part(relative.substr(start, slash - start));
    walked /= part;
    // The last component is inspected, not opened, so it may be a file, a directory or absent, but
    // not a link.
    if (slash == std::string_view::npos) {
      struct stat st;
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
          return joined;
        return path_failure(
            relative, fmt::format("cannot inspect {}: {}", quoted_for_message(walked.string()),
                                  errno_text(errno)));
      }
      if (S_ISLNK(st.st_mode))
        return path_failure(
            relative, fmt::format("{} is a symbolic link", quoted_for_message(walked.string())));
      return joined;
    }
    // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY then refuses: so a link
    // put in place after any earlier look cannot be walked through either.
    int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved because the fstatat below may overwrite errno.
      int err = errno;
      // Nothing can exist below a missing component, so there is nothing further to check.
      if (err == ENOENT)
        return joined;
      struct stat st;
      // ENOTDIR comes from a link as well as from a plain file, so a second look picks the
      // wording. The path is refused whatever it finds.
      if (err == ENOTDIR && ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return path_failure(
            relative, fmt::format("{} is {}", quoted_for_message(walked.string()),
                                  S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory"));
      return path_failure(
          relative,
          fmt::format("cannot open {}: {}", quoted_for_message(walked.string()), errno_text(err)));
    }
    dir.reset(next);
    start = slash + 1;
  }
}

}  // namespace qz
