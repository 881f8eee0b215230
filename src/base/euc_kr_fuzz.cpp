// The EUC-KR codec on arbitrary bytes: whatever decodes is valid UTF-8 and encodes back to the
// same bytes (the index maps each character from one pointer only); any text encodes to bytes
// that decode, and back to the text itself when every character could be mapped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/euc_kr.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::string> text = qz::euc_kr::decode(bytes)) {
    if (!qz::utf8::validate(*text) || qz::euc_kr::encode_html(*text) != bytes)
      std::abort();
  }
  if (std::optional<std::string> text = qz::euc_kr::decode_sniffing_bom(bytes)) {
    if (!qz::utf8::validate(*text))
      std::abort();
  }
  const std::string text = qz::utf8::to_valid_lossy(bytes);
  const std::string encoded = qz::euc_kr::encode_html(text);
  std::optional<std::string> back = qz::euc_kr::decode(encoded);
  if (!back || (encoded.find("&#") == std::string::npos && *back != text))
    std::abort();
  return 0;
}
