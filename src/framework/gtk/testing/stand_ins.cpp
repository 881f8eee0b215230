#include "framework/gtk/testing/stand_ins.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/app_handle.h"

namespace qz::framework::gtk::testing {
namespace {

using nlohmann::json;

const json& args_of(const Invoke& invoke) {
  static const json empty = json::object();
  const json* args = std::get_if<json>(&invoke.body);
  return args ? *args : empty;
}

std::string mime_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext == ".html")
    return "text/html";
  if (ext == ".js")
    return "text/javascript";
  if (ext == ".css")
    return "text/css";
  if (ext == ".json")
    return "application/json";
  if (ext == ".woff2")
    return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

std::filesystem::path pages_dir() {
  return QZ_FRAMEWORK_PAGES;
}

CommandHandler stand_in_commands(std::shared_ptr<StandInLog> log) {
  return [log](Invoke invoke) -> bool {
    const json& args = args_of(invoke);
    const std::string& name = invoke.command;
    if (name == "greet") {
      invoke.responder.resolve(fmt::format("Hello, {}!", args.value("name", "")));
    } else if (name == "get_busy_state") {
      {
        std::lock_guard lock(log->mu);
        log->busy_calls.push_back(std::chrono::steady_clock::now());
      }
      invoke.responder.resolve("idle");
    } else if (name == "ack") {
      {
        std::lock_guard lock(log->mu);
        log->acks.push_back(std::chrono::steady_clock::now());
      }
      invoke.responder.resolve(nullptr);
    } else if (name == "answer_later") {
      int ms = args.value("ms", 0);
      std::thread([invoke = std::move(invoke), ms, log] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        invoke.responder.resolve("later");
        std::lock_guard lock(log->mu);
        ++log->late_answers;
      }).detach();
    } else if (name == "stream") {
      auto opened = invoke.channel(args.value("onProgress", ""));
      if (!opened) {
        invoke.responder.reject(opened.error());
        return true;
      }
      int count = args.value("count", 0), hold_ms = args.value("holdMs", 0);
      auto progress = std::make_unique<Channel>(std::move(*opened));
      std::thread([responder = invoke.responder, progress = std::move(progress), count,
                   hold_ms]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        for (int i = 0; i < count; ++i)
          progress->send({{"n", i}});
        progress.reset();  // the last holder lets go: the end mark follows the messages
        responder.resolve(count);
      }).detach();
    } else if (name == "emit_burst") {
      std::string event = args.value("event", "burst");
      int threads = args.value("threads", 1), per_thread = args.value("perThread", 1);
      std::thread([invoke = std::move(invoke), event, threads, per_thread] {
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
          senders.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
              invoke.app->emit(event, {{"thread", t}, {"n", i}});
          });
        }
        for (auto& sender : senders)
          sender.join();
        invoke.responder.resolve(nullptr);
      }).detach();
    } else if (name == "emit_to") {
      invoke.app->emit_to(args.value("window", ""), args.value("event", ""),
                          args.value("payload", json()));
      invoke.responder.resolve(nullptr);
    } else if (name == "echo") {
      invoke.responder.resolve(args.value("value", json()));
    } else if (name == "drop_answer") {
      return true;
    } else if (name == "throw") {
      throw std::runtime_error("thrown on purpose");
    } else {
      return false;
    }
    return true;
  };
}

AssetResolver stand_in_assets(std::shared_ptr<StandInLog> log) {
  return [log](std::string_view path) -> std::optional<Asset> {
    {
      std::lock_guard lock(log->mu);
      ++log->asset_requests[std::string(path)];
    }
    std::string name = path.empty() || path == "/" ? "index.html" : std::string(path.substr(1));
    if (name.find("..") != std::string::npos)
      return std::nullopt;
    // A route (a last segment without extension) gets the document, as in the launcher.
    if (std::filesystem::path(name).extension().empty())
      name = "index.html";
    std::ifstream in(pages_dir() / name, std::ios::binary);
    if (!in)
      return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Asset{std::move(bytes), mime_of(name), {}};
  };
}

AccessCheck stand_in_access_check() {
  return [](std::string_view command, std::string_view window,
            const PageOrigin& origin) -> Result<void> {
    static const std::set<std::string, std::less<>> granted = {
        "plugin:app|version",       "plugin:event|listen",          "plugin:event|unlisten",
        "plugin:window|set_size",   "plugin:window|set_position",   "plugin:window|close",
        "plugin:window|outer_size", "plugin:window|outer_position", "plugin:window|current_monitor",
        "plugin:opener|open_url",   "plugin:shell|execute",         "plugin:image|from_path",
        "plugin:menu|new"};
    static const std::set<std::string, std::less<>> labels = {"main", "hotkeys", "log_view",
                                                              "login_window", "daziruda_webview"};
    bool plugin = command.starts_with("plugin:");
    if (origin.own && !plugin)
      return {};
    if (origin.own && plugin && granted.contains(command) && labels.contains(window))
      return {};
    return fail(fmt::format("Command {} not allowed by ACL", command));
  };
}

WindowConfig main_window_config() {
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Quor ZUNT";
  main.width = 1100;
  main.height = 600;
  main.resizable = false;
  main.maximizable = false;
  return main;
}

AppOptions stand_in_options(const std::filesystem::path& dir, std::shared_ptr<StandInLog> log) {
  AppOptions options;
  options.version = "1.1.1";
  options.windows = {main_window_config()};
  options.data_dir = dir / "data";
  options.cache_dir = dir / "cache";
  options.assets = stand_in_assets(log);
  options.access = stand_in_access_check();
  options.commands = stand_in_commands(log);
  options.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  options.page_background = 0x000000;
  Icon icon{.width = 32, .height = 32, .rgba = std::vector<uint8_t>(32 * 32 * 4, 0)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4)
    icon.rgba[i + 1] = icon.rgba[i + 3] = 255;  // opaque green
  options.default_icon = std::move(icon);
  return options;
}

}  // namespace qz::framework::gtk::testing
