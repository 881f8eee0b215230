// The pieces of the WebKitGTK application that core.cpp puts together: the private scheme, the
// bridge script and its message handler, page delivery, windows and their geometry, the
// "context-menu" behaviour, the opener and the framework's plugin commands. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "framework/app_options.h"
#include "framework/invoke_router.h"
#include "framework/window.h"

namespace qz::framework::gtk {

class Core;
struct WindowEntry;

// The private scheme "qzapp" on `context`, served by `assets`, which must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetResolver* assets);

// The script world of the bridge; pages cannot reach it.
inline constexpr const char* kBridgeWorld = "qzworld";
// Adds the bridge script and its message handler to a window of the application's own pages.
void install_bridge(Core& core, const std::shared_ptr<WindowEntry>& entry);
void remove_bridge(WindowEntry& entry);
// Hands a batch, the JSON text [[document, message], ...], to the bridge script of the page.
void deliver_batch(WindowEntry& entry, const std::string& batch);

// The window's GTK objects and web view, loading its address.
void build_window(Core& core, const std::shared_ptr<WindowEntry>& entry, WebKitWebContext* context);
// Gives `icon` to every window that sets none of its own.
void set_default_icon(const Icon& icon);
// Window geometry in the units the pages use.
void set_logical_size(WindowEntry& entry, double width, double height);
void set_physical_position(WindowEntry& entry, int x, int y);
std::pair<int, int> outer_position(WindowEntry& entry);
std::pair<int, int> outer_size(WindowEntry& entry);
std::optional<Monitor> current_monitor(WindowEntry& entry);
// The monitor holding the point (physical pixels), else the primary one. Main thread only.
std::optional<Monitor> monitor_at_point(int x, int y);

// The content rules that keep the top frame on the application's origin, compiled into `dir`
// (waits for WebKit; call before the main loop runs).
Result<WebKitUserContentFilter*> make_top_frame_filter(const std::filesystem::path& dir);
// Decides every navigation of a window of the application's own pages (window_rules.h).
void guard_navigation(const std::shared_ptr<WindowEntry>& entry, WebKitUserContentFilter* filter);

// The webview-ready hook of the "context-menu" plugin: no default context menu.
void disable_default_context_menu(WebKitWebView* view);

// Opens `url` in the system's handler for its scheme through GIO, the address passed as data;
// answers null, or the error text.
void open_url(const std::string& url, Responder responder);

// The framework's own commands ("plugin:..."): app, event, window, opener, shell, image.
void register_plugin_commands(Core& core, InvokeRouter& router);

}  // namespace qz::framework::gtk
