// Fuzzes the reading of page requests and channel references: outside input from every page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/bridge/bridge_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = qz::framework::parse_bridge_request(text);
  if (request) {
    // What a command echoing its arguments would send back must be writable.
    (void)qz::framework::response_ok_message(request->id,
                                             qz::framework::to_json_text(request->args));
  } else {
    (void)qz::framework::response_error_message(request.error().id, request.error().error);
  }
  (void)qz::framework::parse_channel_reference(text);
  return 0;
}
