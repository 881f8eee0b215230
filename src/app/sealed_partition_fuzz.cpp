// Fuzzes the opening of stored bytes as a sealed value: any bytes read from the store give a
// plaintext 28 bytes shorter than the input, or one of the two failure texts; never a crash.
#include <cstdlib>
#include <string>

#include "app/sealed_partition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qz::app::StoreKey key;  // all zeros: any key serves, fixed for reproducibility
  auto opened = qz::app::open_sealed_value(key, {data, size});
  if (opened) {
    if (opened->size() + qz::app::kSealedOverhead != size)
      std::abort();
  } else if (opened.error() != qz::app::kTooShortText && opened.error() != qz::kAeadErrorText) {
    std::abort();
  }
  return 0;
}
