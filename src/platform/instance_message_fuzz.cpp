// Feeds arbitrary bytes to the reader of second-start messages, as a peer on the socket could.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/utf8.h"
#include "platform/instance_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::platform;
  std::span<const uint8_t> in(data, size);
  if (size >= kInstanceHeaderBytes)
    (void)decode_instance_header(in.first<kInstanceHeaderBytes>());
  if (auto start = decode_second_start(in)) {
    // What comes out is always valid text.
    for (const std::string& a : start->args) {
      if (!qz::utf8::validate(a))
        __builtin_trap();
    }
    if (!qz::utf8::validate(start->cwd))
      __builtin_trap();
  }
  return 0;
}
