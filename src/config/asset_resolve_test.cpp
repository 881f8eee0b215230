/*
 * Sends request paths through the resolver against a small table of brotli-compressed files, some
 * of them corrupt on purpose, and checks which entry answers, with what bytes and what type. The
 * plain contents sit in one map: the shared table compresses them on first use, and the
 * parameterized test looks up the expected body in the same map. A new case that serves a new file
 * therefore needs that file in the map. The later tests build tables of their own, to try a
 * document that cannot be produced, damaged streams and a large file.
 */
#include "config/asset_resolve.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace qz::config {
namespace {

// Reserves the encoder's upper bound for the input, then cuts the string to what was written.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // In and out: the encoder reads the buffer's capacity here and leaves the compressed length.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string fixture(std::string_view name) {
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/tests/fixtures/assets/" + std::string(name),
                   std::ios::binary);
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns a
  // string.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// A table over stored (already compressed or deliberately corrupt) data, keyed by path.
class TestTable {
 public:
  using Stored = std::map<std::string, std::string>;
  // Reads from the member, since the parameter has been moved from. The map gives unique paths in
  // ascending order, so the entries are sorted by path.
  explicit TestTable(Stored stored) : stored_(std::move(stored)) {
    for (const auto& [path, data] : stored_)
      entries_.push_back({path, data});
  }
  AssetTable table() const { return AssetTable(entries_, {}); }

 private:
  // Declared before entries_, so it is built first and destroyed last.
  Stored stored_;
  std::vector<AssetEntry> entries_;
};

const std::string kDocument = "<!doctype html><title>Quor ZUNT</title>";

// The files of the table below, uncompressed.
const std::map<std::string, std::string>& files() {
  // Built on the first call and left allocated, so references into it hold until the program ends.
  // "/fake.js" holds PNG bytes under a script's name, to show that the signature outranks the
  // extension.
  static const auto* files = new std::map<std::string, std::string>{
      {"/index.html", kDocument},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/_app/version.json", R"({"version":"1795010251131"})"},
      {"/_app/immutable/entry/start.AB.js", "export const start = 1;"},
      {"/fake.js", fixture("favicon.png")},
      {"/img/pic.png", fixture("_app/immutable/assets/badge.Q1w2E3r4.png")},
      {"/img/pic.webp", fixture("_app/immutable/assets/mark.Ab3dE5fG.webp")},
      {"/font.woff2", fixture("_app/immutable/assets/mono-latin-400-normal.Zx9Yw8Vu.woff2")},
      {"/font.woff", fixture("_app/immutable/assets/mono-latin-400-normal.Tt7Ss6Rr.woff")},
      {"/logo.svg", fixture("logo.svg")},
      {"/notes.txt", "plain"},
  };
  return *files;
}

const TestTable& test_table() {
  // Compressed once and shared by all the parameterized cases.
  static const auto* table = [] {
    std::map<std::string, std::string> stored;
    for (const auto& [path, bytes] : files())
      stored[path] = brotli(bytes);
    // Entries whose data does not decompress read as absent.
    stored["/broken.js"] = "not brotli at all";
    // The first five bytes of a valid stream, so decoding starts well and then runs out of input.
    // This entry makes "/broken" pass over its ".html" candidate and go on to the document.
    stored["/broken.html"] = brotli("<p>broken</p>").substr(0, 5);
    return new TestTable(std::move(stored));
  }();
  return *table;
}

// One row of the table: what is asked for and what must come back.
struct ResolveCase {
  std::string request;
  std::string served;  // path of the entry that answers
  std::string mime;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter. The
// cut at 60 characters keeps the very long path out of the test output.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << '"' << c.request.substr(0, 60) << (c.request.size() > 60 ? "...\"" : "\"");
}

class ResolveAsset : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAsset, ServesTheEntryWithItsType) {
  const ResolveCase& c = GetParam();
  SCOPED_TRACE(testing::PrintToString(c));
  Result<ResolvedAsset> asset = resolve_asset(test_table().table(), c.request);
  // ASSERT, since the lines below dereference the result.
  ASSERT_TRUE(asset.has_value()) << asset.error();
  EXPECT_EQ(asset->path, c.served);
  // Compared inside EXPECT_TRUE so that a mismatch does not print whole images or fonts. at()
  // throws if a row names an entry that files() lacks.
  EXPECT_TRUE(asset->body == files().at(c.served));
  EXPECT_EQ(asset->mime_type, c.mime);
}

// 50,000 pieces of 14 characters make a path of 700,000. Decoded, it has 100,000 segments, "route"
// and ".." by turns. The last one is "..", which has no extension, so the expected type is
// text/html.
const std::string kLongPath = [] {
  std::string path;
  for (int i = 0; i < 50000; ++i)
    path += "/route%2F..%2F";
  return path;
}();

// The entry served and the type can disagree, because the type falls back to the extension of the
// requested key. "/missing.css" fails as itself, with ".html" and with "/index.html" added, then
// gets the document as text/css. "/index.html%00" decodes to a name whose extension is "html" plus
// a NUL, which is no known one, hence application/octet-stream. The case with a raw NUL passes its
// length, 11 + 1 + 3 = 15, because the string would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ResolveAsset,
    testing::Values(
        // The bare origin, the root and the routes get the document.
        ResolveCase{"", "/index.html", "text/html"},
        ResolveCase{"/", "/index.html", "text/html"},
        ResolveCase{"/hotkeys", "/index.html", "text/html"},
        ResolveCase{"/hotkeys/", "/index.html", "text/html"},
        ResolveCase{"/log", "/index.html", "text/html"},
        ResolveCase{"/overlay", "/index.html", "text/html"},
        // Exact paths, then the ".html" and "/index.html" fallbacks; case matters.
        ResolveCase{"/index.html", "/index.html", "text/html"},
        ResolveCase{"/index", "/index.html", "text/html"},
        ResolveCase{"/Index.html", "/index.html", "text/html"},
        ResolveCase{"/about", "/about.html", "text/html"},
        ResolveCase{"/docs", "/docs/index.html", "text/html"},
        ResolveCase{"/docs/", "/docs/index.html", "text/html"},
        ResolveCase{"/_app/version.json", "/_app/version.json", "application/json"},
        ResolveCase{"/_app/immutable/entry/start.AB.js", "/_app/immutable/entry/start.AB.js",
                    "text/javascript"},
        // Percent-encodings, empty and "." segments, backslashes.
        ResolveCase{"/_app/immutable/entry/start%2EAB.js", "/_app/immutable/entry/start.AB.js",
                    "text/javascript"},
        ResolveCase{"/_app/immutable/entry/start.AB%2ejs", "/_app/immutable/entry/start.AB.js",
                    "text/javascript"},
        ResolveCase{"//_app/./immutable//entry/%2E/start.AB.js",
                    "/_app/immutable/entry/start.AB.js", "text/javascript"},
        ResolveCase{"\\_app\\immutable\\entry\\start.AB.js", "/_app/immutable/entry/start.AB.js",
                    "text/javascript"},
        ResolveCase{"/_app%5Cimmutable%5centry/start.AB.js", "/_app/immutable/entry/start.AB.js",
                    "text/javascript"},
        ResolveCase{"%2F", "/index.html", "text/html"},
        ResolveCase{"/.", "/index.html", "text/html"},
        // Types by signature first, whatever the name says.
        ResolveCase{"/fake.js", "/fake.js", "image/png"},
        ResolveCase{"/img/pic.png", "/img/pic.png", "image/png"},
        ResolveCase{"/img/pic.webp", "/img/pic.webp", "image/webp"},
        ResolveCase{"/font.woff2", "/font.woff2", "font/woff2"},
        ResolveCase{"/font.woff", "/font.woff", "font/woff"},
        ResolveCase{"/logo.svg", "/logo.svg", "image/svg+xml"},
        ResolveCase{"/notes.txt", "/notes.txt", "application/octet-stream"},
        // A missing file gets the document, typed by the requested name.
        ResolveCase{"/missing.css", "/index.html", "text/css"},
        // Corrupted entries read as absent and the fallbacks go on.
        ResolveCase{"/broken.js", "/index.html", "text/javascript"},
        ResolveCase{"/broken", "/index.html", "text/html"},
        // ".." is never resolved: keys name entries, not files, so nothing climbs out.
        ResolveCase{"..", "/index.html", "text/html"},
        ResolveCase{"/..", "/index.html", "text/html"},
        ResolveCase{"/../index.html", "/index.html", "text/html"},
        ResolveCase{"/%2E%2E/%2E%2E/etc/passwd", "/index.html", "text/html"},
        ResolveCase{"/..\\..\\etc\\passwd", "/index.html", "text/html"},
        ResolveCase{"/img/../_app/version.json", "/index.html", "application/json"},
        // Invalid escapes, invalid UTF-8, NUL bytes and very long paths.
        ResolveCase{"/%G1", "/index.html", "text/html"},
        ResolveCase{"/index.html%", "/index.html", "application/octet-stream"},
        ResolveCase{"/%FF%FE", "/index.html", "text/html"},
        ResolveCase{"/%C0%AFetc", "/index.html", "text/html"},
        ResolveCase{"/index.html%00", "/index.html", "application/octet-stream"},
        ResolveCase{"/%00", "/index.html", "text/html"},
        ResolveCase{std::string("/index.html\0.js", 15), "/index.html", "text/javascript"},
        ResolveCase{kLongPath, "/index.html", "text/html"}));

TEST(ResolveAsset, FailsOnlyWhenTheDocumentCannotBeProduced) {
  // Two ways to lose the document: no such entry, and an entry whose data does not decompress.
  // Both must give the same error.
  TestTable missing(TestTable::Stored{{"/app.js", brotli("x")}});
  TestTable corrupt(TestTable::Stored{{"/index.html", "garbage"}});
  for (const TestTable* t : {&missing, &corrupt}) {
    // "/" becomes the key "/index.html", so the document is tried first and again as the last
    // resort; the other two reach it only as the last resort.
    for (std::string_view request : {"/", "/app.js.missing", "/hotkeys"}) {
      Result<ResolvedAsset> asset = resolve_asset(t->table(), request);
      ASSERT_FALSE(asset.has_value()) << request;
      EXPECT_EQ(asset.error(), "asset not found: /index.html");
    }
  }
  // A direct hit is served even though this table has no document.
  EXPECT_TRUE(resolve_asset(missing.table(), "/app.js").has_value());
}

TEST(AssetTable, ReadsCorruptDataAsAbsent) {
  std::string good = brotli(kDocument);
  // Each stored value is paired with whether it should be readable. Just the exact stream is: one
  // byte less, one byte more, or a second complete stream behind the first makes the entry absent.
  const std::pair<std::string, bool> stored[] = {
      {good, true},          {"", false},
      {"not brotli", false}, {good.substr(0, good.size() - 1), false},  // truncated
      {good + "x", false},  // stray bytes after the stream
      {good + good, false},
  };
  for (const auto& [data, readable] : stored) {
    TestTable t(TestTable::Stored{{"/index.html", data}});
    std::optional<std::string> bytes = t.table().get("/index.html");
    // On failure the length identifies the case, as the data itself is binary.
    EXPECT_EQ(bytes.has_value(), readable) << data.size();
    if (bytes) {
      EXPECT_EQ(*bytes, kDocument);
    }
    // One character short, and one space too many: a path must match an entry exactly.
    EXPECT_FALSE(t.table().get("/index.htm").has_value());
    EXPECT_FALSE(t.table().get("/index.html ").has_value());
  }
}

TEST(AssetTable, DecodesLargeFilesThatOutgrowTheFirstBuffer) {
  // 3 << 20 is 3,145,728 bytes, while the repetitive content compresses to far less, so the stored
  // size says little about the space needed.
  std::string big(3 << 20, '\0');
  // "quor" repeats for 4,096 bytes, then each further block is XORed with the next number: from i
  // = 4096 it reads "ptns". Neighbouring blocks differ, so a block lost or repeated while the
  // buffer grows would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>("quor"[i % 4] ^ (i >> 12));
  TestTable t(TestTable::Stored{{"/index.html", brotli(big)}});
  std::optional<std::string> got = t.table().get("/index.html");
  ASSERT_TRUE(got.has_value());
  // EXPECT_TRUE keeps three megabytes of text out of the failure message.
  EXPECT_TRUE(*got == big);
}

}  // namespace
}  // namespace qz::config
