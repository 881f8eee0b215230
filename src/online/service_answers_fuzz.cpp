// Reads arbitrary bytes as each answer of the service's web API: the unread summary, the feature
// flags, the account list, the emblem and the maintenance switch. Each gives a value or its own
// answer failure text; the maintenance one shows at most 32 characters of valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "online/accounts.h"
#include "online/feature_flags.h"
#include "online/maintenance.h"
#include "online/unread_summary.h"

namespace {

template <class R>
void check(const R& read, std::string_view prefix) {
  if (!read && !read.error().starts_with(std::string(prefix) + "error decoding response body: "))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(qz::online::read_unread_answer(body), "invalid unread response: ");
  check(qz::online::read_feature_flags_answer(body), "invalid feature flag response: ");
  auto accounts = qz::online::read_account_list_answer(body);
  check(accounts, "invalid account list response: ");
  if (accounts)
    (void)qz::online::account_summary_json(*accounts).dump();
  check(qz::online::read_emblem_answer(body), "invalid emblem response: ");
  if (auto maintenance = qz::online::read_maintenance_answer(body); !maintenance) {
    constexpr std::string_view prefix = "unexpected maintenance answer: ";
    const std::string& text = maintenance.error();
    if (!text.starts_with(prefix) || !qz::utf8::validate(text) ||
        text.size() > prefix.size() + 32 * 4)
      std::abort();
  }
  return 0;
}
