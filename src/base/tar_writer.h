// Writing tar archives of regular files in the GNU flavour, with fixed header bytes so that
// the same files always give the same archive: mode "0000644", uid and gid left as NUL bytes,
// time 0, the size as 11 octal digits, the GNU magic "ustar " + " \0", the checksum as 7 octal
// digits and a NUL. A path longer than the 100-byte name field goes first into a "././@LongLink"
// entry of type 'L'; the name field then holds the path's first 100 bytes, cut back to a whole
// UTF-8 character. GNU tar and bsdtar read these archives without a warning.
//
// Threads: one writer belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace qz::tar {

// Where the archive's bytes go, in order; a failure text is passed on unchanged.
using Sink = std::function<Result<void>(std::span<const uint8_t> bytes)>;

class Writer {
 public:
  explicit Writer(Sink sink) : sink_(std::move(sink)) {}

  // Appends one regular file. The path is written as given once it passes the checks, which
  // fail before anything is written: "the path is empty", "the path is absolute", "the path
  // has a '..' component" (either separator counts), "the path contains a NUL byte"; a content
  // of 8 GiB or more fails with "{n} bytes do not fit a tar header".
  Result<void> append_file(std::string_view path, std::span<const uint8_t> content);

  // Ends the archive with two blocks of NUL bytes.
  Result<void> finish();

 private:
  Sink sink_;
};

}  // namespace qz::tar
