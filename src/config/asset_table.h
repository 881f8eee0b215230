// The embedded asset table: every file of the built pages (document, scripts, style sheets,
// fonts, images), compressed with brotli and compiled into the launcher, looked up by exact path.
// The table is constant data; any thread may read it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::config {

// One embedded file: its path in the pages' build output, beginning with "/" and with "/"
// between folders ("/index.html", "/_app/version.json"), and the whole file compressed with
// brotli (images and fonts too).
struct AssetEntry {
  std::string_view path;
  std::string_view data;
};

class AssetTable {
 public:
  // `entries` must be sorted by path in byte order with no path twice (the generator writes
  // them so). `script_hashes` are the policy source expressions of the table's script files.
  constexpr AssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  // The uncompressed bytes of the file whose path is exactly `path` (case matters), or nothing
  // when no entry has that path or its data does not decompress. Decompresses anew each call.
  std::optional<std::string> get(std::string_view path) const;

  // Every entry as stored, in table order (by path).
  std::span<const AssetEntry> entries() const { return entries_; }

  // One text for each script file of the table (every path ending ".js"): "'sha256-", the
  // standard Base64 of the SHA-256 of its uncompressed bytes, "'". Ordered by the scripts'
  // paths compared without regard to ASCII case. These are the hashes a content security
  // policy would list for every HTML document; no document adds inline-script hashes.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The table built from the pages in the build setting QZ_ASSETS_DIR (generated source).
const AssetTable& embedded_assets();

}  // namespace qz::config
