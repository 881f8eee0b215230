#include "framework/invoke_router.h"

#include <fmt/format.h>

#include <exception>

namespace qz::framework {

InvokeRouter::InvokeRouter(AccessCheck access, CommandHandler commands)
    : access_(std::move(access)), commands_(std::move(commands)) {}

void InvokeRouter::add_plugin_command(std::string name, PluginCommand command) {
  plugins_.insert_or_assign(std::move(name), std::move(command));
}

void InvokeRouter::route(Invoke invoke, const CallContext& context) const {
  Responder responder = invoke.responder;
  const std::string command = invoke.command;
  if (auto allowed = access_(command, invoke.window, context.origin); !allowed) {
    responder.reject(allowed.error());
    return;
  }
  try {
    if (command.starts_with("plugin:")) {
      auto plugin = plugins_.find(command);
      if (plugin == plugins_.end()) {
        responder.reject(fmt::format("Command {} not found", command));
      } else {
        plugin->second(invoke, context);
      }
    } else if (!commands_ || !commands_(std::move(invoke))) {
      responder.reject(fmt::format("Command {} not found", command));
    }
  } catch (const std::exception& e) {
    // A command that throws still answers its call.
    responder.reject(fmt::format("Command {} failed: {}", command, e.what()));
  }
}

}  // namespace qz::framework
