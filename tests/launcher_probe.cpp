// A test-only program: the real launcher assembly, started as the launcher binary starts it
// (base directory = this program's directory, one instance, the real pages), with the
// framework's control hook driving the main window's page. Usage:
//   launcher_probe [--hold] [<command> <arguments as JSON>]...
// Sends each command from the page through the page bridge, in order, and prints one line per
// answer: `ok <value as JSON>` (the page's own JSON text of the value, its members in the order
// the page got them) or `error <text>`. A command sent before the page and its bridge
// are there is sent again every 10 ms, so the first line comes as soon as the page can have a
// command answered. Then the launcher ends with status 0; with --hold, only once standard input
// closes. The launcher itself sees only the program's name as its command line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framework/gtk/testing/control_hook.h"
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

}  // namespace

int main(int argc, char** argv) {
  bool hold = argc > 1 && std::string(argv[1]) == "--hold";
  std::vector<std::string> steps(argv + 1 + (hold ? 1 : 0), argv + argc);
  if (steps.size() % 2 != 0) {
    std::fputs("usage: launcher_probe [--hold] [<command> <arguments as JSON>]...\n", stderr);
    return 2;
  }
  auto launcher = qz::launcher::Launcher::start(1, argv);
  if (!launcher)
    return launcher.error();
  qz::framework::gtk::WebviewApp& app = (*launcher)->app();
  std::thread driver([&] {
    for (size_t i = 0; i < steps.size(); i += 2) {
      std::printf("%s\n", invoke(app, int(i), steps[i], steps[i + 1]).c_str());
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
