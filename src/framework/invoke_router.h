// Where a page's call goes: the permission check first, then a framework plugin command
// ("plugin:<plugin>|<command>") or the application's command handler. Every refused or unknown
// call is rejected with its text. Used on the main thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "framework/app_options.h"
#include "framework/invoke.h"

namespace qz::framework {

// Where a call comes from, beyond its window: the page's origin and the page load (document) that
// made it, which the framework's own commands need.
struct CallContext {
  PageOrigin origin;
  std::string document;
};

using PluginCommand = std::function<void(Invoke&, const CallContext&)>;

class InvokeRouter {
 public:
  InvokeRouter(AccessCheck access, CommandHandler commands);
  // `name` is the full command name, "plugin:app|version".
  void add_plugin_command(std::string name, PluginCommand command);
  void route(Invoke invoke, const CallContext& context) const;

 private:
  AccessCheck access_;
  CommandHandler commands_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
};

}  // namespace qz::framework
