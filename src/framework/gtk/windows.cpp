// The GTK window and web view of each window, its size rules, its icon and background, and its
// geometry in the units the pages use (logical sizes in, physical positions and sizes out).
#include <fmt/format.h>
#include <gdk/gdk.h>

#include <cmath>

#include "framework/gtk/core.h"
#include "framework/gtk/internal.h"

namespace qz::framework::gtk {

// Signal handlers of a window; `Binding` is what they get as user data.
struct WindowSignals {
  struct Binding {
    std::weak_ptr<Core> core;
    std::shared_ptr<WindowEntry> entry;
  };

  static void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (auto core = binding->core.lock())
      core->window_destroyed(binding->entry);
  }

  // A window the user cannot resize or maximize says so to the window manager.
  static void realized(GtkWidget* widget, gpointer data) {
    const WindowConfig& config = static_cast<Binding*>(data)->entry->config;
    int excluded = 0;
    if (!config.resizable)
      excluded |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
    if (!config.maximizable)
      excluded |= GDK_FUNC_MAXIMIZE;
    if (excluded) {
      gdk_window_set_functions(gtk_widget_get_window(widget),
                               static_cast<GdkWMFunction>(GDK_FUNC_ALL | excluded));
    }
  }
};

namespace {

// Size hints: a window the user cannot resize has its minimum and maximum at its size.
void apply_size_hints(WindowEntry& entry, double width, double height) {
  const WindowConfig& config = entry.config;
  GdkGeometry geometry{};
  int mask = 0;
  if (!config.resizable) {
    geometry.min_width = geometry.max_width = static_cast<int>(std::lround(width));
    geometry.min_height = geometry.max_height = static_cast<int>(std::lround(height));
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(std::lround(config.min_width.value_or(1)));
    geometry.min_height = static_cast<int>(std::lround(config.min_height.value_or(1)));
    mask = GDK_HINT_MIN_SIZE;
  }
  if (mask) {
    gtk_window_set_geometry_hints(GTK_WINDOW(entry.window), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(mask));
  }
}

template <typename Handler>
void connect(gpointer instance,
             const char* signal,
             Handler handler,
             WindowSignals::Binding* binding) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), binding, WindowSignals::free_binding,
                        GConnectFlags(0));
}

// The window and its web view show `rgb` until the page paints.
void paint_background(WindowEntry& entry, uint32_t rgb) {
  GdkRGBA colour{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                 1.0};
  webkit_web_view_set_background_color(entry.view, &colour);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", rgb & 0xFFFFFF);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry.window),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

int scale_of(WindowEntry& entry) {
  return gtk_widget_get_scale_factor(entry.window);
}

}  // namespace

void build_window(Core& core,
                  const std::shared_ptr<WindowEntry>& entry,
                  WebKitWebContext* context) {
  const WindowConfig& config = entry->config;
  auto binding = [&] { return new WindowSignals::Binding{core.weak_from_this(), entry}; };

  entry->content = webkit_user_content_manager_new();
  if (!entry->address.remote)
    install_bridge(core, entry);
  entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", entry->content, nullptr));
  disable_default_context_menu(entry->view);
  if (!entry->address.remote) {
    guard_navigation(entry, core.top_frame_filter());
    // What the application's pages write to their console reaches the process's standard error
    // (WebKit writes it there, one line a message), for a player who started from a terminal.
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(entry->view), TRUE);
  }

  entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(entry->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  apply_size_hints(*entry, config.width, config.height);
  if (config.always_on_top)
    gtk_window_set_keep_above(window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  if (!entry->address.remote && core.options().page_background)
    paint_background(*entry, *core.options().page_background);
  connect(entry->window, "realize", WindowSignals::realized, binding());
  connect(entry->window, "destroy", WindowSignals::destroyed, binding());

  entry->launcher_load = entry->address.url;
  webkit_web_view_load_uri(entry->view, entry->address.url.c_str());
  if (config.visible) {
    gtk_widget_show_all(entry->window);
    if (config.focus)
      gtk_window_present(window);
  } else {
    gtk_widget_realize(entry->window);
  }
}

void set_default_icon(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

void set_logical_size(WindowEntry& entry, double width, double height) {
  apply_size_hints(entry, width, height);
  gtk_window_resize(GTK_WINDOW(entry.window), static_cast<int>(std::lround(width)),
                    static_cast<int>(std::lround(height)));
  // GTK sends the new size to the X server only at its next frame; a page that reads the window's
  // size or place right after asking for a size (to keep a widened window on its monitor) would
  // read the old size. Sending it now puts it before any later query on the same connection.
  gtk_container_check_resize(GTK_CONTAINER(entry.window));
}

void set_physical_position(WindowEntry& entry, int x, int y) {
  int scale = scale_of(entry);
  gtk_window_move(GTK_WINDOW(entry.window), x / scale, y / scale);
}

std::pair<int, int> outer_position(WindowEntry& entry) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(entry.window)) {
    gdk_window_get_frame_extents(gdk, &frame);
  }
  int scale = scale_of(entry);
  return {frame.x * scale, frame.y * scale};
}

std::pair<int, int> outer_size(WindowEntry& entry) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(entry.window)) {
    gdk_window_get_frame_extents(gdk, &frame);
  }
  int scale = scale_of(entry);
  return {frame.width * scale, frame.height * scale};
}

namespace {

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "", area.x * scale,      area.y * scale,
                 area.width * scale, area.height * scale, static_cast<double>(scale)};
}

}  // namespace

std::optional<Monitor> current_monitor(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(entry.window);
  if (!gdk)
    return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor)
    return std::nullopt;
  return monitor_of(monitor);
}

std::optional<Monitor> monitor_at_point(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor)
      continue;
    const Monitor found = monitor_of(monitor);
    if (x >= found.x && x - found.x < found.width && y >= found.y && y - found.y < found.height)
      return found;
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
    return monitor_of(primary);
  return std::nullopt;
}

}  // namespace qz::framework::gtk
