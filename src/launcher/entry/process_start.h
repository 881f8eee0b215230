// The beginning of a launcher process, while its main thread is its only thread: the claim to
// be the only running launcher of this user. A second start hands its command line to the
// running launcher here and ends, having loaded no toolkit and opened neither the store nor the
// display. The primary also sets the process environment the Steam client library reads (set
// while no other thread runs, since setting a variable races readers on other threads), then
// starts answering second starts, keeping their command lines until the launcher takes them.
#pragma once

#include <expected>
#include <memory>

#include "platform/single_instance.h"

namespace qz::launcher {

// The primary instance, claimed with this command line; or the exit status the process should
// end with: 0 when a running launcher took this command line, 1 (with one line on stderr
// naming the cause) when the claim failed.
std::expected<std::unique_ptr<platform::PrimaryInstance>, int> begin_process(int argc, char** argv);

}  // namespace qz::launcher
