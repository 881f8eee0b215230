// A test-only program: the real launcher assembly, started as the launcher binary starts it
// (base directory = this program's directory, one instance, the real pages), with the
// framework's control hook driving the main window's page. Usage:
//   launcher_probe [--hold] [--provider <discovery URL> <CA file>
//                   [--online <web API> <chat page> <content service>]] [daziruda://...]...
//                  [<command> <arguments as JSON> | await <event> | until <event> <payload>
//                   | in <window> <script>
//                   | look <window> <script> | open <window> <route>
//                   | emit <window> <event> <payload as JSON> | xid <window> | pause <name>
//                   | shim_log <game folder> <game pid> <offset>]...
// Sends each command from the page through the page bridge, in order, and prints one line per
// answer: `ok <value as JSON>` (the page's own JSON text of the value, its members in the order
// the page got them) or `error <text>`. A command sent before the page and its bridge
// are there is sent again every 10 ms, so the first line comes as soon as the page can have a
// command answered. `await <event>` waits up to two minutes for the next backend event of that
// name and prints `event <payload as JSON>` (or `error ...`); `until <event> <payload as JSON>`
// does the same for the next one with that payload, dropping those before it. `in <window>
// <script>` waits up to a minute for the window's page to have loaded, runs the script there as the
// body of an async function and prints `ok <its result as JSON>` or `error <text>`; the script may
// call `await qzInvoke(command, args)` (giving {ok, value} or {ok, error}, as the page bridge
// answers) and `qzOnEvent(event, handler)` (a listener of the page, as pages listen). `look
// <window> <script>` does the same on whatever page from any origin has loaded there, without
// those helpers. `open
// <window> <route>` makes a window of that label on one of the application's routes, as no part
// of the launcher does for some routes, and prints `ok null` (or `error ...`); `emit <window>
// <event> <payload>` sends the event to that window's pages and prints `ok null`. `xid
// <window>` prints `xid <the X window's id>`; `pause <name>` prints `paused <name>` and waits for a
// line on standard input. `shim_log <game folder> <game pid> <offset>` opens the shim log viewer
// as a game link's request does: on that folder's shim log from that byte offset, followed while
// the process of that id runs (held by a pidfd of it), and prints `ok null` (or `error ...`).
// Then the launcher ends with status 0; with --hold, only once standard input closes.
//
// The launcher's command line is the program's name and the deep-link addresses given, so a
// start by the deep link hands them to a running probe as a second start of the launcher does.
// With --provider the accounts sign in at that OpenID provider and trust that CA; with --online
// besides, the web API (over HTTPS with that CA), the chat window's page and the content service
// (its base, as tests/peers/content lays it out) are those given.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "framework/gtk/testing/control_hook.h"
#include "launch/shim_log_viewer.h"
#include "launcher/entry/process_start.h"
#include "launcher/launcher.h"

namespace {

using nlohmann::json;
namespace testing = qz::framework::gtk::testing;

// The page side of the bridge: a cancelable request event, the answer as a message event, given
// back with the value's JSON text as the page writes it. A request no host took answers null.
// The script continues a line that sets `request`.
constexpr const char* kInvoke = R"(
return await new Promise((resolve) => {
  const listen = (event) => {
    const message = JSON.parse(event.detail);
    if (message.kind !== 'response' || message.id !== request.id) return;
    document.removeEventListener('qz-bridge-msg', listen);
    resolve({ ...message, valueText: JSON.stringify(message.value ?? null) });
  };
  document.addEventListener('qz-bridge-msg', listen);
  const taken = !document.dispatchEvent(new CustomEvent('qz-bridge-req', {
    detail: JSON.stringify(request), cancelable: true }));
  if (!taken) {
    document.removeEventListener('qz-bridge-msg', listen);
    resolve(null);
  }
});)";

// What `in` scripts may call: the page bridge's request and event messages, as pages use them.
constexpr const char* kPageHelpers = R"(
window.qzNext = window.qzNext || 800000000;
const qzInvoke = (cmd, args) => new Promise((resolve) => {
  const request = { id: window.qzNext++, cmd, args };
  const listen = (event) => {
    const message = JSON.parse(event.detail);
    if (message.kind !== 'response' || message.id !== request.id) return;
    document.removeEventListener('qz-bridge-msg', listen);
    resolve(message.ok ? { ok: true, value: message.value ?? null }
                       : { ok: false, error: message.error });
  };
  document.addEventListener('qz-bridge-msg', listen);
  const taken = !document.dispatchEvent(new CustomEvent('qz-bridge-req', {
    detail: JSON.stringify(request), cancelable: true }));
  if (!taken) {
    document.removeEventListener('qz-bridge-msg', listen);
    resolve({ ok: false, error: 'no bridge' });
  }
});
const qzOnEvent = async (name, handler) => {
  const id = window.qzNext++;
  document.addEventListener('qz-bridge-msg', (event) => {
    const message = JSON.parse(event.detail);
    if (message.kind === 'event' && message.listener === id) handler(message.payload);
  });
  return qzInvoke('plugin:event|listen', { event: name, handler: id });
};
)";

// Runs `script` in the page of `window` once it has loaded; answers the line to print.
std::string run_in(qz::framework::gtk::WebviewApp& app,
                   const std::string& window,
                   const std::string& script) {
  // A new window shows about:blank before its page.
  if (auto loaded = testing::wait_until(
          app, window,
          "return location.protocol === 'qzapp:' && document.readyState === 'complete'",
          std::chrono::minutes(1));
      !loaded) {
    return "error " + loaded.error();
  }
  auto result = testing::eval(app, window, kPageHelpers + script);
  return result ? "ok " + result->dump() : "error " + result.error();
}

// Runs `script` in the page of `window`, from any origin, once one has loaded there (not the
// new window's about:blank); answers the line to print. No page helpers: the page may be a
// service's own.
std::string look_at(qz::framework::gtk::WebviewApp& app,
                    const std::string& window,
                    const std::string& script) {
  if (auto loaded = testing::wait_until(
          app, window,
          "return location.protocol !== 'about:' && document.readyState === 'complete'",
          std::chrono::minutes(1));
      !loaded) {
    return "error " + loaded.error();
  }
  auto result = testing::eval(app, window, script);
  return result ? "ok " + result->dump() : "error " + result.error();
}

std::string answer_line(const json& message) {
  if (message.value("ok", false))
    return "ok " + message.value("valueText", std::string("(no text)"));
  return "error " + message.value("error", std::string("(no text)"));
}

// Sends one command until a host takes it; answers the line to print.
std::string invoke(qz::framework::gtk::WebviewApp& app,
                   int id,
                   const std::string& command,
                   const std::string& args) {
  json parsed = json::parse(args, nullptr, false);
  if (parsed.is_discarded())
    return "error unreadable arguments: " + args;
  json request = {{"id", 900000000 + id}, {"cmd", command}, {"args", parsed}};
  std::string script = "const request = " + request.dump() + ";" + kInvoke;
  for (int attempt = 0; attempt < 6000; ++attempt) {
    auto answer = testing::eval(app, "main", script);
    if (answer && answer->is_object())
      return answer_line(*answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "error no host answered within a minute";
}

// The backend events that `await` steps wait for, kept from the start in the order they came.
class EventLog {
 public:
  void add(const std::string& event, const json& payload) {
    {
      std::lock_guard lock(mu_);
      events_[event].push_back(payload);
    }
    cv_.notify_all();
  }
  // The next event of that name, or with `payload` the next one with that payload: the events
  // before it are dropped.
  std::string next_line(const std::string& event, const std::optional<json>& payload = {}) {
    std::unique_lock lock(mu_);
    std::deque<json>& queue = events_[event];
    auto found = [&] {
      while (!queue.empty() && payload && queue.front() != *payload)
        queue.pop_front();
      return !queue.empty();
    };
    if (!cv_.wait_for(lock, std::chrono::minutes(2), found))
      return "error no " + event + " within two minutes";
    json next = std::move(queue.front());
    queue.pop_front();
    return "event " + next.dump();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<json>> events_;
};

// Makes window `label` on `route`, 1000 by 700.
std::string open_window(qz::framework::gtk::WebviewApp& app,
                        const std::string& label,
                        const std::string& route) {
  qz::framework::WindowConfig config;
  config.label = label;
  config.url = route;
  config.title = "Quor ZUNT";
  config.width = 1000;
  config.height = 700;
  auto made = app.handle()->create_window(std::move(config));
  return made ? "ok null" : "error " + made.error();
}

// Sends `event` with the payload `payload` (JSON text) to the pages of window `label`.
std::string emit_to(qz::framework::gtk::WebviewApp& app,
                    const std::string& label,
                    const std::string& event,
                    const std::string& payload) {
  json parsed = json::parse(payload, nullptr, false);
  if (parsed.is_discarded())
    return "error unreadable payload: " + payload;
  app.handle()->emit_to(label, event, std::move(parsed));
  return "ok null";
}

// The shim log viewer on `game_dir`'s log from `offset`, while the process `pid` runs, as the
// game link opens it for a running game.
std::string open_shim_log(qz::framework::gtk::WebviewApp& app,
                          const std::string& game_dir,
                          const std::string& pid,
                          const std::string& offset) {
  uint32_t game_pid = 0;
  uint64_t from = 0;
  try {
    game_pid = static_cast<uint32_t>(std::stoul(pid));
    from = std::stoull(offset);
  } catch (const std::exception&) {
    return "error unreadable pid or offset: " + pid + " " + offset;
  }
  // The launcher's state is there once its setup has run, which it has when the main page loads.
  if (auto loaded = testing::wait_until(
          app, "main",
          "return location.protocol === 'qzapp:' && document.readyState === 'complete'",
          std::chrono::minutes(1));
      !loaded) {
    return "error " + loaded.error();
  }
  // (Debian's C library declares pidfd_open without C linkage, so the system call is made as is.)
  qz::UniqueFd game(static_cast<int>(::syscall(SYS_pidfd_open, game_pid, 0)));
  if (!game.valid())
    return "error no process " + pid;
  qz::launch::open_shim_log_viewer(*app.handle(), game_dir, game_pid, from, std::move(game));
  return "ok null";
}

// How many words a step takes, its own name included.
size_t step_words(const std::string& step) {
  if (step == "emit" || step == "shim_log")
    return 4;
  if (step == "in" || step == "open" || step == "look" || step == "until")
    return 3;
  return 2;
}

constexpr const char* kUsage =
    "usage: launcher_probe [--hold] [--provider <discovery URL> <CA file>\n"
    "                      [--online <web API> <chat page> <content service>]] "
    "[daziruda://...]...\n"
    "                      [<command> <arguments as JSON> | await <event>\n"
    "                       | until <event> <payload as JSON> | in <window> <script>\n"
    "                       | look <window> <script> | open <window> <route>\n"
    "                       | emit <window> <event> <payload as JSON> | xid <window> | pause "
    "<name>\n"
    "                       | shim_log <game folder> <game pid> <offset>]...\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t next = 0;
  const bool hold = next < args.size() && args[next] == "--hold";
  next += hold ? 1 : 0;
  std::optional<qz::launcher::TestProvider> provider;
  if (next < args.size() && args[next] == "--provider") {
    if (next + 2 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    provider = qz::launcher::TestProvider{args[next + 1], args[next + 2]};
    next += 3;
  }
  // The online services' stand-ins, beside the provider (whose CA they share).
  if (provider && next < args.size() && args[next] == "--online") {
    if (next + 3 >= args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    provider->web_api_base = args[next + 1];
    provider->chat_page_url = args[next + 2];
    provider->content_base = args[next + 3];
    next += 4;
  }
  std::vector<char*> command_line = {argv[0]};
  while (next < args.size() && args[next].starts_with("daziruda://"))
    command_line.push_back(argv[1 + next++]);
  // Steps as their words.
  std::vector<std::vector<std::string>> steps;
  for (size_t i = next; i < args.size();) {
    const size_t words = step_words(args[i]);
    if (i + words > args.size()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    steps.emplace_back(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + words));
    i += words;
  }
  auto primary =
      qz::launcher::begin_process(static_cast<int>(command_line.size()), command_line.data());
  if (!primary)
    return primary.error();
  auto launcher = qz::launcher::Launcher::start(std::move(*primary), std::move(provider));
  if (!launcher)
    return launcher.error();
  qz::framework::gtk::WebviewApp& app = (*launcher)->app();
  EventLog events;
  std::set<std::string> awaited;
  for (const auto& step : steps)
    if (step[0] == "await" || step[0] == "until")
      awaited.insert(step[1]);
  for (const std::string& event : awaited)
    app.handle()->listen(event, [&events](std::string_view name, const json& payload) {
      events.add(std::string(name), payload);
    });
  std::thread driver([&] {
    for (size_t i = 0; i < steps.size(); ++i) {
      const std::vector<std::string>& step = steps[i];
      std::string line;
      if (step[0] == "await") {
        line = events.next_line(step[1]);
      } else if (step[0] == "until") {
        json payload = json::parse(step[2], nullptr, false);
        line = payload.is_discarded() ? "error unreadable payload: " + step[2]
                                      : events.next_line(step[1], payload);
      } else if (step[0] == "in") {
        line = run_in(app, step[1], step[2]);
      } else if (step[0] == "look") {
        line = look_at(app, step[1], step[2]);
      } else if (step[0] == "open") {
        line = open_window(app, step[1], step[2]);
      } else if (step[0] == "emit") {
        line = emit_to(app, step[1], step[2], step[3]);
      } else if (step[0] == "shim_log") {
        line = open_shim_log(app, step[1], step[2], step[3]);
      } else if (step[0] == "xid") {
        auto id = testing::x_window(app, step[1]);
        line = id ? "xid " + std::to_string(*id) : "error " + id.error();
      } else if (step[0] == "pause") {
        std::printf("paused %s\n", step[1].c_str());
        std::fflush(stdout);
        char c = 0;
        while (read(0, &c, 1) == 1 && c != '\n') {
        }
        continue;
      } else {
        line = invoke(app, int(i), step[0], step[1]);
      }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
    if (hold) {
      char buffer[256];
      while (read(0, buffer, sizeof buffer) > 0) {
      }
    }
    app.handle()->exit(0);
  });
  int status = (*launcher)->run();
  driver.join();
  return status;
}
