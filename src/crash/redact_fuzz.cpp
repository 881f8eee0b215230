// redact_text with fuzzed pairs and texts: the result is always valid UTF-8, and nothing reads
// outside the text and needles given. The input is: a byte n, n needle bytes, a byte m, m needle
// bytes, then the text. The first needle is used as given, the second through
// make_redaction_pair.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "crash/redact.h"

namespace {

std::string take(std::string_view& in) {
  if (in.empty())
    return {};
  const size_t n = std::min<size_t>(static_cast<unsigned char>(in[0]) % 24, in.size() - 1);
  std::string out(in.substr(1, n));
  in.remove_prefix(1 + n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<qz::crash::RedactionPair> pairs;
  pairs.push_back({take(in), "<user>"});
  pairs.push_back(qz::crash::make_redaction_pair(take(in), "<host>"));
  const std::string text(in);  // a buffer of exactly the text's size
  const std::string out = qz::crash::redact_text(text, pairs);
  if (!qz::utf8::validate(out))
    std::abort();
  return 0;
}
