// Test stand-ins for what the application injects into the framework: a command handler with a
// few test commands, an asset resolver over the test pages in pages/, and a permission check
// with the launcher's rule ("plugin:" commands granted to own pages in the five labelled
// windows; application commands for own pages only).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app_options.h"

namespace qz::framework::gtk::testing {

// What the stand-ins saw.
struct StandInLog {
  std::mutex mu;
  std::map<std::string, int> asset_requests;                      // by path
  std::vector<std::chrono::steady_clock::time_point> busy_calls;  // each get_busy_state call
  std::vector<std::chrono::steady_clock::time_point> acks;        // each "ack" call
  int late_answers = 0;  // answers of answer_later given (and so on their way to the page)
};

// Test commands:
//   greet {name}                 "Hello, <name>!"
//   get_busy_state               "idle"
//   answer_later {ms}            "later", from a worker thread after ms milliseconds; counted
//   stream {count, onProgress, holdMs}
//                                from a worker thread: waits holdMs, sends {"n": i} for i below
//                                count on the channel, lets go of it, then answers count
//   emit_burst {event, threads, perThread}
//                                each of `threads` threads sends `perThread` events
//                                {"thread": t, "n": i}; answers when all were sent
//   emit_to {window, event, payload}
//   echo {value}                 the value
//   ack                          records the time; null
//   drop_answer                  takes the call and never answers it
//   throw                        throws
CommandHandler stand_in_commands(std::shared_ptr<StandInLog> log);
AssetResolver stand_in_assets(std::shared_ptr<StandInLog> log);
AccessCheck stand_in_access_check();

// The window "main" as the launcher configures it: index.html, "Quor ZUNT", 1100 x 600, not
// resizable or maximizable by the user.
WindowConfig main_window_config();

// Options with all of the above, version "1.1.1", storage under `dir`, the opener's scope,
// black behind the pages, and a green 32 x 32 default window icon.
AppOptions stand_in_options(const std::filesystem::path& dir, std::shared_ptr<StandInLog> log);

// The test pages' directory.
std::filesystem::path pages_dir();

}  // namespace qz::framework::gtk::testing
