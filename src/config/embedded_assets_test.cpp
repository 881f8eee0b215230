// The generated table against the pages it was built from and against the peer tools: every
// file is there, decodes with the brotli command to its original bytes, and every script hash
// is what openssl computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "config/asset_resolve.h"
#include "config/asset_table.h"
#include "testing/command.h"
#include "testing/files.h"

namespace qz::config {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_command;
using test::shell_quote;

// The pages the table was built from, by table path.
std::map<std::string, std::string> source_pages() {
  std::map<std::string, std::string> pages;
  const fs::path dir = QZ_ASSETS_DIR;
  // Only regular files become pages; folders are walked but not recorded. The path relative to the
  // root is joined to "/" and written with forward slashes, so "_app/version.json" below the root
  // becomes the key "/_app/version.json".
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      pages[(fs::path("/") / entry.path().lexically_relative(dir)).generic_string()] =
          read_file(entry.path());
  return pages;
}

// A fresh directory that lives as long as the object. The destructor removes it with its contents,
// also when a failed ASSERT returns from the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "qz-assets-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(EmbeddedAssets, HoldsEveryPageSortedByPath) {
  const AssetTable& table = embedded_assets();
  std::map<std::string, std::string> pages = source_pages();
  // Equal counts, together with every page being found below, rule out surplus and repeated
  // entries. The sort check alone would accept two equal neighbours.
  ASSERT_EQ(table.entries().size(), pages.size());
  EXPECT_TRUE(std::ranges::is_sorted(table.entries(), {}, &AssetEntry::path));
  for (const auto& [path, bytes] : pages) {
    std::optional<std::string> got = table.get(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, bytes) << path;
  }
  EXPECT_TRUE(pages.contains("/index.html"));
}

TEST(EmbeddedAssets, EntriesDecodeWithTheBrotliCommand) {
  TempDir temp;
  std::map<std::string, std::string> pages = source_pages();
  int n = 0;
  for (const AssetEntry& entry : embedded_assets().entries()) {
    // Numbered names keep the files flat; an entry's own path contains slashes and would need
    // folders created first.
    fs::path stored = temp.path() / (std::to_string(n++) + ".br");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(stored, std::ios::binary).write(entry.data.data(), entry.data.size());
    auto decoded = run_command("brotli -d -c " + shell_quote(stored.string()));
    ASSERT_EQ(decoded.status, 0) << entry.path;
    EXPECT_EQ(decoded.out, pages.at(std::string(entry.path))) << entry.path;
  }
}

TEST(EmbeddedAssets, ScriptHashesAgreeWithOpenssl) {
  std::vector<std::string> scripts;
  for (const auto& [path, bytes] : source_pages())
    if (path.ends_with(".js"))
      scripts.push_back(path);
  auto lower = [](std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  // Lower case serves only as the sort key and the paths keep their spelling. "/a.js" comes before
  // "/B.js" here, while byte order would put it after.
  std::ranges::sort(scripts, {}, lower);

  std::vector<std::string> expected;
  for (const std::string& path : scripts) {
    auto digest = run_command("openssl dgst -sha256 -binary " +
                              shell_quote(std::string(QZ_ASSETS_DIR) + path) + " | base64");
    ASSERT_EQ(digest.status, 0) << path;
    // base64 ends its output with a newline, which is not part of the hash.
    while (!digest.out.empty() && digest.out.back() == '\n')
      digest.out.pop_back();
    expected.push_back("'sha256-" + digest.out + "'");
  }
  std::span<const std::string_view> hashes = embedded_assets().script_hashes();
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // 53 is 8 characters for the opening quote and "sha256-", 44 for the Base64 of 32 bytes, and 1
  // for the closing quote.
  for (std::string_view hash : hashes)
    EXPECT_EQ(hash.size(), 53u) << hash;
}

// These hold for any build of the pages: the document answers the root and the routes.
TEST(EmbeddedAssets, RootAndRoutesServeTheDocument) {
  std::string document = source_pages().at("/index.html");
  // Besides the root in both spellings, the list has routes with and without a trailing slash, and
  // a name differing from the document's only in case.
  for (std::string_view request : {"", "/", "/hotkeys", "/hotkeys/", "/log", "/Index.html"}) {
    Result<ResolvedAsset> asset = resolve_asset(embedded_assets(), request);
    ASSERT_TRUE(asset.has_value()) << request;
    EXPECT_EQ(asset->path, "/index.html") << request;
    EXPECT_EQ(asset->body, document) << request;
    EXPECT_EQ(asset->mime_type, "text/html") << request;
  }
}

}  // namespace
}  // namespace qz::config
