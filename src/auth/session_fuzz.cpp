// Fuzzes the reader of the stored session: any text reads as a session or gives a failure text,
// never a crash, and a session read writes back to a text that reads as the same session.
#include <cstdlib>
#include <string_view>

#include "auth/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto session = qz::auth::read_session({reinterpret_cast<const char*>(data), size});
  if (!session)
    return 0;
  std::string written = qz::auth::write_session(*session);
  auto again = qz::auth::read_session(written);
  if (!again || !(*again == *session) || qz::auth::write_session(*again) != written)
    std::abort();
  return 0;
}
