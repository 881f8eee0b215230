// Whether a Wine server serves a prefix. Wine opens a Windows program's files in its server, so a
// sandboxed Windows program is only confined when its server runs inside the same policy: before a
// sandboxed start the launcher waits for a server started outside it to end (a server lingers a
// few seconds after its last program).
//
// A prefix's server holds a lock on the file "lock" in its server folder, named by the prefix
// directory's device and inode in hex, "server-{dev}-{ino}": Debian's Wine keeps that folder in
// a private folder of $TMPDIR (else /tmp) whose name it writes into the prefix's file
// "wineserver"; upstream Wine keeps it in "/tmp/.wine-{uid}". A missing prefix has no server.
//
// Threads: no shared state.
#pragma once

#include <chrono>
#include <filesystem>

namespace qz::platform {

// Whether a server holds the lock of `prefix` now.
bool wine_server_running(const std::filesystem::path& prefix);

// Waits until no server holds the lock of `prefix`, looking every 50 ms for at most `limit`:
// true when none does (at once or within the limit), false when one still does.
bool wait_for_wine_server_end(const std::filesystem::path& prefix, std::chrono::milliseconds limit);

}  // namespace qz::platform
