// Reading tar archives entry by entry, without ever extracting anything: the archive's headers
// are walked in order and an entry's content is read only when asked for (whole, into memory);
// content nobody asks for is passed over by offset, never read.
//
// Understood forms: POSIX ustar (the prefix field is joined to the name, with '/', only under the
// POSIX magic "ustar\0" + "00"), GNU (an 'L' long-name entry gives the path of the entry after
// it; 'S' sparse entries with their extension blocks) and pax (an 'x' header's "path" and "size"
// records apply to the entry after it), plus old archives without magic. 'K' long link names
// and 'g' global pax headers are consumed and dropped. Every other type flag comes out as an
// entry with its raw flag, so the caller decides what a link, directory or device means to it.
// Numbers are octal or GNU base-256; a header's checksum may be the signed or unsigned sum. The
// archive ends at the first all-zero block, or where the input ends on a block boundary. An entry
// whose content runs past the end of the input is still given, as its header declares it, so
// that a caller can judge it by its header; its content cannot be read, and the next call fails
// with the same text ("the archive ends inside the content of the entry at offset 0").
//
// Failures name the fault and the offset of the header concerned, for example
// "header checksum mismatch at offset 1024"; callers put their own step in front.
//
// Threads: one reader belongs to one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qz::tar {

// Where archive bytes come from: an open file or a buffer in memory.
class Source;

// Content of 'L' and 'x' entries is read into memory; more than this is refused unread.
inline constexpr uint64_t kMaxExtensionSize = 1024 * 1024;

struct Entry {
  char type = '0';      // the raw type flag: '0' or '\0' regular file, '1' hard link, '5' ...
  std::string path;     // the path's bytes as the archive gives them, unchecked
  uint64_t size = 0;    // the content's length (a pax "size" record overrides the header's)
  uint64_t offset = 0;  // where the entry's own header starts in the archive

  bool is_regular_file() const { return type == '0' || type == '\0'; }
};

class Reader {
 public:
  // Reads the archive in the regular file at `path` from its start. Fails when it cannot be
  // opened: "failed to open {path}: {os error}" or "{path} is not a regular file".
  static Result<Reader> open(const std::filesystem::path& path);
  // Reads the archive in the file open as `fd`, from its start; the reader owns the descriptor
  // from here on, and closes it when it goes (at once when this fails). Fails unless it is a
  // regular file: "the archive is not a regular file", or "failed to open the archive: {os
  // error}" when it cannot even be examined.
  static Result<Reader> over_file(UniqueFd fd);
  // Reads the archive in `bytes`, which must outlive the reader.
  static Reader over_memory(std::span<const uint8_t> bytes);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The next entry, passing over whatever is left of the current one; nullopt at the end of the
  // archive. After a failure the reader is spent and fails again.
  Result<std::optional<Entry>> next();

  // The content of the entry that next() gave last, all `size` bytes of it.
  Result<std::vector<uint8_t>> read_content();

 private:
  explicit Reader(std::unique_ptr<Source> source);
  // over_file, with `name` for the file in failure texts.
  static Result<Reader> over_named_file(UniqueFd fd, std::string_view name);
  // Reads one block at `offset`, failing when the archive ends inside it.
  Result<void> read_block(uint64_t offset, std::span<uint8_t> block, std::string_view what);
  Result<std::string> read_extension(uint64_t header_offset, uint64_t size);
  // Whether the input starts as gzip data does, to name that mistake when no header is found.
  bool gzip_magic();
  Result<std::optional<Entry>> read_next();

  std::unique_ptr<Source> source_;
  uint64_t next_header_ = 0;  // offset of the header that next() reads
  uint64_t content_ = 0;      // offset of the current entry's content
  std::optional<Entry> current_;
  std::optional<std::string> failure_;
  std::optional<std::string> cut_;  // why the current entry's content cannot be read
};

}  // namespace qz::tar
