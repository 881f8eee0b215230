// The framework's own commands, as the pages call them ("plugin:<plugin>|<command>"): the
// version, event listening, the window commands, the opener. "plugin:shell|execute" runs nothing
// and "plugin:image|from_path" serves nothing; their refusals say so.
#include <fmt/format.h>

#include <cmath>

#include "base/invoke_args.h"
#include "base/json_messages.h"
#include "framework/gtk/core.h"
#include "framework/gtk/internal.h"
#include "framework/names.h"
#include "framework/opener_scope.h"

namespace qz::framework::gtk {
namespace {

using nlohmann::json;

// Reads the arguments of one framework command through the call-argument view every command
// uses (base/invoke_args.h): its arguments as the call carried them, and the failure text
// "invalid args `<key>` for command `<command>`: <cause>", the command named without its plugin
// prefix. The causes keep the framework's own wording, which the pages know and which differs from
// the application commands' readers: an absent key is "missing field `<key>`" (json_messages.h)
// and a wrong type names only the kind of value found ("invalid type: string, expected number");
// a key the request's text gave twice is "duplicate field `<key>`", as everywhere.
class Args {
 public:
  explicit Args(const Invoke& invoke)
      : command_(invoke.command.substr(invoke.command.find('|') + 1)),
        call_{command_, std::get_if<json>(&invoke.body), invoke.repeated_keys.get()} {}
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  Result<const json*> field(const json* parent,
                            std::string_view path,
                            std::string_view key,
                            json::value_t type) const {
    if (!parent || !parent->is_object())
      return fail(error(path, "expected an object"));
    auto it = parent->find(key);
    if (it == parent->end())
      return fail(error(path, qz::json::missing_field(key)));
    if (call_.repeated_keys != nullptr && call_.repeated_keys->contains(*parent, key))
      return fail(error(path, qz::json::duplicate_field(key)));
    bool ok = it->type() == type || (type == json::value_t::number_float && it->is_number());
    if (!ok) {
      const char* expected = type == json::value_t::string   ? "string"
                             : type == json::value_t::object ? "object"
                                                             : "number";
      return fail(error(path, qz::json::invalid_type(it->type_name(), expected)));
    }
    return &*it;
  }

  Result<std::string> text(std::string_view key) const {
    auto value = field(call_.args, key, key, json::value_t::string);
    if (!value)
      return fail(value.error());
    return (*value)->get<std::string>();
  }

  // A whole number from 0 to 2^53 - 1, as page ids are.
  Result<uint64_t> count(std::string_view key) const {
    auto value = field(call_.args, key, key, json::value_t::number_float);
    if (!value)
      return fail(value.error());
    double v = (*value)->get<double>();
    if (!(v >= 0 && v <= 9007199254740991.0 && std::floor(v) == v)) {
      return fail(error(key, "expected a whole number from 0"));
    }
    return static_cast<uint64_t>(v);
  }

  // A number of "value" (`inner` within it) between `low` and `high`.
  Result<double> value_number(std::string_view inner, double low, double high) const {
    auto value = field(call_.args, "value", "value", json::value_t::object);
    if (!value)
      return fail(value.error());
    auto number = field(*value, "value", inner, json::value_t::number_float);
    if (!number)
      return fail(number.error());
    double v = (*number)->get<double>();
    if (!(v >= low && v <= high)) {
      return fail(error("value", fmt::format("`{}` out of range: {}", inner, v)));
    }
    return v;
  }

  std::string error(std::string_view key, std::string_view why) const {
    return invalid_args(key, call_.command, why);
  }

 private:
  std::string command_;
  CallArgs call_;  // views command_
};

// Registers a command whose arguments are read first; any argument error rejects the call.
template <typename Body>
PluginCommand with_args(Body body) {
  return [body](Invoke& invoke, const CallContext& context) {
    Args args(invoke);
    if (auto failed = body(invoke, context, args); !failed)
      invoke.responder.reject(failed.error());
  };
}

// Window commands act on the window named by "label".
template <typename Body>
PluginCommand window_command(Core& core, Body body) {
  return with_args([&core, body](Invoke& invoke, const CallContext&, Args& args) -> Result<void> {
    auto label = args.text("label");
    if (!label)
      return fail(label.error());
    auto entry = core.find_window(*label);
    if (!entry || entry->destroyed || !entry->window)
      return fail(window_closed_error(*label));
    return body(*entry, invoke, args);
  });
}

json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor)
    return nullptr;
  return {{"name", monitor->name},
          {"position", {{"x", monitor->x}, {"y", monitor->y}}},
          {"size", {{"width", monitor->width}, {"height", monitor->height}}},
          {"scaleFactor", monitor->scale_factor}};
}

}  // namespace

void register_plugin_commands(Core& core, InvokeRouter& router) {
  router.add_plugin_command("plugin:app|version", [&core](Invoke& invoke, const CallContext&) {
    invoke.responder.resolve(core.options().version);
  });

  router.add_plugin_command(
      "plugin:event|listen",
      with_args([&core](Invoke& invoke, const CallContext& context, Args& args) -> Result<void> {
        auto event = args.text("event");
        if (!event)
          return fail(event.error());
        if (!is_valid_name(*event)) {
          return fail(args.error("event", "use letters, digits, '-', '/', ':' and '_'"));
        }
        auto handler = args.count("handler");
        if (!handler)
          return fail(handler.error());
        auto added = core.page_listeners().add({invoke.window, context.document, *handler, *event});
        if (!added)
          return fail(added.error());
        invoke.responder.resolve(*handler);
        return {};
      }));

  router.add_plugin_command(
      "plugin:event|unlisten",
      with_args([&core](Invoke& invoke, const CallContext& context, Args& args) -> Result<void> {
        auto id = args.count("eventId");
        if (!id)
          return fail(id.error());
        core.page_listeners().remove(invoke.window, context.document, *id);
        invoke.responder.resolve(nullptr);
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|set_size",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args& args) -> Result<void> {
        auto width = args.value_number("width", 1, 100000);
        if (!width)
          return fail(width.error());
        auto height = args.value_number("height", 1, 100000);
        if (!height)
          return fail(height.error());
        set_logical_size(entry, *width, *height);
        invoke.responder.resolve(nullptr);
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|set_position",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args& args) -> Result<void> {
        auto x = args.value_number("x", -1e6, 1e6);
        if (!x)
          return fail(x.error());
        auto y = args.value_number("y", -1e6, 1e6);
        if (!y)
          return fail(y.error());
        set_physical_position(entry, static_cast<int>(std::lround(*x)),
                              static_cast<int>(std::lround(*y)));
        invoke.responder.resolve(nullptr);
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|outer_position",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args&) -> Result<void> {
        auto [x, y] = outer_position(entry);
        invoke.responder.resolve(AnswerJson{{"x", x}, {"y", y}});
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|outer_size",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args&) -> Result<void> {
        auto [width, height] = outer_size(entry);
        invoke.responder.resolve(AnswerJson{{"width", width}, {"height", height}});
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|current_monitor",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args&) -> Result<void> {
        invoke.responder.resolve(monitor_json(current_monitor(entry)));
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|close",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args&) -> Result<void> {
        invoke.responder.resolve(nullptr);
        gtk_window_close(GTK_WINDOW(entry.window));
        return {};
      }));

  router.add_plugin_command(
      "plugin:window|hide",
      window_command(core, [](WindowEntry& entry, Invoke& invoke, Args&) -> Result<void> {
        gtk_widget_hide(entry.window);
        invoke.responder.resolve(nullptr);
        return {};
      }));

  router.add_plugin_command(
      "plugin:opener|open_url",
      with_args([&core](Invoke& invoke, const CallContext&, Args& args) -> Result<void> {
        auto url = args.text("url");
        if (!url)
          return fail(url.error());
        if (!url_in_scope(*url, core.options().opener_scope)) {
          return fail(fmt::format("Not allowed to open url {}", *url));
        }
        open_url(*url, invoke.responder);
        return {};
      }));

  router.add_plugin_command("plugin:shell|execute", [](Invoke& invoke, const CallContext&) {
    invoke.responder.reject("Command plugin:shell|execute is disabled: pages run no programs");
  });

  router.add_plugin_command("plugin:image|from_path", [](Invoke& invoke, const CallContext&) {
    invoke.responder.reject("Command plugin:image|from_path is disabled: pages read no files");
  });
}

}  // namespace qz::framework::gtk
