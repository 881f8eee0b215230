#include "crash/redaction_identity.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "base/utf8.h"

namespace qz::crash {
namespace {

std::optional<std::string> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = ::getenv(name))
      return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> account_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr)
    return std::nullopt;
  return std::string(found->pw_name);
}

std::optional<std::string> host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return std::nullopt;
  const std::string_view full(name);
  return std::string(full.substr(0, full.find('.')));
}

void add_pair(std::vector<RedactionPair>& pairs,
              const std::optional<std::string>& name,
              std::string_view replacement) {
  if (name && name->size() >= 2 && utf8::validate(*name))
    pairs.push_back(make_redaction_pair(*name, replacement));
}

}  // namespace

RedactionIdentity current_redaction_identity() {
  RedactionIdentity identity;
  identity.user = first_set({"USERNAME", "USER", "LOGNAME"});
  if (!identity.user)
    identity.user = account_name();
  identity.host = first_set({"COMPUTERNAME"});
  if (!identity.host)
    identity.host = host_name();
  return identity;
}

std::vector<RedactionPair> redaction_pairs(const RedactionIdentity& identity) {
  std::vector<RedactionPair> pairs;
  add_pair(pairs, identity.user, "<user>");
  add_pair(pairs, identity.host, "<host>");
  return pairs;
}

}  // namespace qz::crash
