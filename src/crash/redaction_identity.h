// Whose names a crash report hides: the player's user and host names, read once for each
// analysis, and the redaction pairs made of them.
//
// Threads: `current_redaction_identity` reads the environment and the system's account and host
// names; call it where nothing changes the environment at the same time (the blocking pool does
// not).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crash/redact.h"

namespace qz::crash {

struct RedactionIdentity {
  std::optional<std::string> user;
  std::optional<std::string> host;
};

// The user: USERNAME, else USER, else LOGNAME, else the name of the account this process runs
// as. The host: COMPUTERNAME, else the host name up to its first '.'. A variable that is set
// counts, whatever it holds.
RedactionIdentity current_redaction_identity();

// At most two pairs, the user's ("<user>") first, then the host's ("<host>"): a name makes a pair
// only when it is valid UTF-8 of at least two bytes; its needle is lower-cased as `redact_text`
// lower-cases texts.
std::vector<RedactionPair> redaction_pairs(const RedactionIdentity& identity);

}  // namespace qz::crash
