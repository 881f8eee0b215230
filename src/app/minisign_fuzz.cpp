// Feeds arbitrary bytes to the minisign key and signature readers, as file text and as the
// Base64 the settings and the manifest carry. Beyond memory safety: a signature read from text
// keeps the trusted comment's text exactly as it stood after its prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qz::app::minisign::PublicKey;
  using qz::app::minisign::Signature;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)PublicKey::from_file_text(text);
  (void)PublicKey::from_base64_file(text);
  (void)Signature::from_base64_file(text);
  auto signature = Signature::from_file_text(text);
  if (signature &&
      text.find("trusted comment: " + signature->trusted_comment) == std::string_view::npos)
    std::abort();
  return 0;
}
