// Desktop notifications through libnotify, and the focus question, for the WebKitGTK application.
// Both run on the main thread, where the GLib loop that libnotify's D-Bus calls need runs.
//
// A notification goes out under the application's identifier (the application name and the
// "desktop-entry" hint), with the title as its summary and the body plain, or escaped as markup
// when the notification service reads bodies as markup ("body-markup" among its capabilities).
// Its one action, "default", is the click. The notification object is kept until the service
// reports it closed, so the click can still reach it. Without a session bus nothing is shown: the
// bus is never started on demand.
#include <libnotify/notify.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "framework/gtk/core.h"

namespace qz::framework::gtk {
namespace {

// Whether a session bus is there to be reached: its address in the environment, or the
// per-user bus socket. GLib would otherwise launch a bus of its own.
bool session_bus_present() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0')
    return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

bool server_reads_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0)
      markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

void clicked(NotifyNotification*, char*, gpointer data) {
  const auto& on_click = *static_cast<std::function<void()>*>(data);
  if (on_click)
    on_click();
}

void delete_action(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void closed(NotifyNotification* notification, gpointer) {
  g_object_unref(notification);
}

}  // namespace

void Core::any_window_focused(std::function<void(bool)> answer) {
  run_on_main([this, answer = std::move(answer)] {
    bool focused = false;
    std::lock_guard lock(windows_mu_);
    for (const auto& [label, entry] : windows_) {
      if (!entry->destroyed && entry->window != nullptr &&
          gtk_window_is_active(GTK_WINDOW(entry->window))) {
        focused = true;
        break;
      }
    }
    answer(focused);
  });
}

void Core::notify(Notification notification) {
  run_on_main([this, notification = std::move(notification)]() mutable {
    if (!notifications_ready_) {
      if (!session_bus_present() || !notify_init(options_.identifier.c_str()))
        return;
      notifications_ready_ = true;
      body_markup_ = server_reads_markup();
    }
    std::string body = std::move(notification.body);
    if (body_markup_) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* shown =
        notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_app_name(shown, options_.identifier.c_str());
    notify_notification_set_hint(shown, "desktop-entry",
                                 g_variant_new_string(options_.identifier.c_str()));
    notify_notification_add_action(shown, "default", "Open", clicked,
                                   new std::function<void()>(std::move(notification.on_click)),
                                   delete_action);
    g_signal_connect(shown, "closed", G_CALLBACK(closed), nullptr);
    if (!notify_notification_show(shown, nullptr))
      g_object_unref(shown);
  });
}

}  // namespace qz::framework::gtk
