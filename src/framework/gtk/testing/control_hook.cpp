#include "framework/gtk/testing/control_hook.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <future>
#include <thread>

#include "framework/gtk/core.h"
#include "framework/gtk/internal.h"

namespace qz::framework::gtk::testing {
namespace {

using nlohmann::json;

struct Pending {
  std::shared_ptr<std::promise<Result<json>>> answer;
};

void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    pending->answer->set_value(fail(error ? error->message : "script failed"));
    g_clear_error(&error);
    return;
  }
  json out = nullptr;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  pending->answer->set_value(out.is_discarded() ? fail("unreadable result") : Result<json>(out));
}

template <typename T>
Result<T> wait_for(std::future<Result<T>>& future, std::chrono::milliseconds timeout) {
  if (future.wait_for(timeout) != std::future_status::ready)
    return fail("timed out");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the application ended");
  }
}

}  // namespace

void on_main(WebviewApp& app, std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  app.core().run_on_main([task = std::move(task), done] {
    task();
    done->set_value();
  });
  try {
    future.get();
  } catch (const std::future_error&) {
  }
}

Result<json> eval(WebviewApp& app,
                  std::string_view label,
                  std::string body,
                  World world,
                  std::chrono::milliseconds timeout) {
  auto pending = std::make_shared<std::promise<Result<json>>>();
  auto future = pending->get_future();
  std::string script = fmt::format(
      "const qzResult = await (async () => {{\n{}\n}})();\n"
      "return qzResult === undefined ? 'null' : JSON.stringify(qzResult);",
      body);
  Core& core = app.core();
  core.run_on_main([&core, label = std::string(label), script = std::move(script), world, pending] {
    auto entry = core.find_window(label);
    if (!entry || entry->destroyed || !entry->view) {
      pending->set_value(fail(fmt::format("no window {}", label)));
      return;
    }
    auto* state = new Pending{pending};
    webkit_web_view_call_async_javascript_function(entry->view, script.c_str(), -1, nullptr,
                                                   world == World::kBridge ? kBridgeWorld : nullptr,
                                                   nullptr, nullptr, evaluated, state);
  });
  return wait_for(future, timeout);
}

Result<void> wait_until(WebviewApp& app,
                        std::string_view label,
                        std::string body,
                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last = "never ran";
  while (std::chrono::steady_clock::now() < deadline) {
    auto result = eval(app, label, body, World::kPage, 5s);
    if (result && *result == true)
      return {};
    last = result ? result->dump() : result.error();
    std::this_thread::sleep_for(20ms);
  }
  return fail(fmt::format("timed out waiting for `{}` in {} (last: {})", body, label, last));
}

Result<unsigned long> x_window(WebviewApp& app, std::string_view label) {
  Result<unsigned long> id = fail(fmt::format("no window {}", label));
  on_main(app, [&] {
    auto entry = app.core().find_window(label);
    if (!entry || !entry->window)
      return;
    if (GdkWindow* gdk = gtk_widget_get_window(entry->window))
      id = gdk_x11_window_get_xid(gdk);
  });
  return id;
}

namespace {

struct Shot {
  std::chrono::milliseconds after;
  std::shared_ptr<std::promise<Result<FirstFrame>>> frame;
  bool taken = false;
};

gboolean shoot(gpointer data) {
  auto* shot = static_cast<std::pair<GtkWidget*, std::shared_ptr<Shot>>*>(data);
  GdkWindow* gdk = gtk_widget_get_window(shot->first);
  GdkPixbuf* pixels = gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                       gdk_window_get_height(gdk))
                          : nullptr;
  if (!pixels) {
    shot->second->frame->set_value(fail("cannot read the window's pixels"));
  } else {
    FirstFrame frame;
    int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
        const guchar* p = data + y * stride + x * channels;
        ++frame.pixels;
        if (p[0] > 224 && p[1] > 224 && p[2] > 224)
          ++frame.white;
      }
    }
    g_object_unref(pixels);
    shot->second->frame->set_value(frame);
  }
  g_object_unref(shot->first);
  delete shot;
  return G_SOURCE_REMOVE;
}

gboolean mapped(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& shot = *static_cast<std::shared_ptr<Shot>*>(data);
  if (!shot->taken) {
    shot->taken = true;
    g_timeout_add(
        static_cast<guint>(shot->after.count()), shoot,
        new std::pair<GtkWidget*, std::shared_ptr<Shot>>(GTK_WIDGET(g_object_ref(window)), shot));
  }
  return FALSE;
}

void free_shot(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<Shot>*>(data);
}

}  // namespace

Result<FirstFrame> first_frame(WebviewApp& app,
                               WindowConfig config,
                               std::chrono::milliseconds after) {
  auto shot =
      std::make_shared<Shot>(Shot{after, std::make_shared<std::promise<Result<FirstFrame>>>()});
  auto future = shot->frame->get_future();
  Result<void> made = fail("not made");
  on_main(app, [&] {
    auto window = app.core().create_window(config);
    if (!window) {
      made = fail(window.error());
      return;
    }
    // Made on this thread, so not mapped yet.
    g_signal_connect_data(app.core().find_window(config.label)->window, "map-event",
                          G_CALLBACK(mapped), new std::shared_ptr<Shot>(shot), free_shot,
                          GConnectFlags(0));
    made = {};
  });
  if (!made)
    return fail(made.error());
  return wait_for(future, 120s);
}

namespace {

struct Echo {
  std::function<void()> on_message;
};

gboolean echo(WebKitUserContentManager*,
              JSCValue* value,
              WebKitScriptMessageReply* reply,
              gpointer data) {
  static_cast<Echo*>(data)->on_message();
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void free_echo(gpointer data, GClosure*) {
  delete static_cast<Echo*>(data);
}

}  // namespace

Result<void> add_echo_handler(WebviewApp& app,
                              std::string_view label,
                              std::function<void()> on_message) {
  Result<void> done = fail(fmt::format("no window {}", label));
  on_main(app, [&] {
    auto entry = app.core().find_window(label);
    if (!entry || !entry->content)
      return;
    g_signal_connect_data(entry->content, "script-message-with-reply-received::qzecho",
                          G_CALLBACK(echo), new Echo{std::move(on_message)}, free_echo,
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, "qzecho",
                                                                           nullptr);
    done = {};
  });
  return done;
}

namespace {

std::atomic<int> g_menu_requests{0};

gboolean count_menu_request(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  ++g_menu_requests;
  return TRUE;  // stay installed
}

bool menu_showing() {
  bool showing = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(window))) {
      showing = true;
    }
  }
  g_list_free(toplevels);
  return showing;
}

}  // namespace

Result<bool> right_click_shows_menu(WebviewApp& app,
                                    std::string_view label,
                                    std::chrono::milliseconds timeout) {
  Result<void> clicked = fail(fmt::format("no window {}", label));
  int before = g_menu_requests;
  on_main(app, [&] {
    static gulong hook = 0;
    if (!hook) {
      guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
      hook = g_signal_add_emission_hook(signal, 0, count_menu_request, nullptr, nullptr);
    }
    auto entry = app.core().find_window(label);
    if (!entry || !entry->view)
      return;
    GtkWidget* view = GTK_WIDGET(entry->view);
    GdkWindow* target = gtk_widget_get_window(view);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    GtkAllocation size;
    gtk_widget_get_allocation(view, &size);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = size.width / 2.0;
      event->button.y = size.height / 2.0;
      event->button.button = GDK_BUTTON_SECONDARY;
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      gtk_widget_event(view, event);
      gdk_event_free(event);
    }
    clicked = {};
  });
  if (!clicked)
    return fail(clicked.error());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (g_menu_requests == before) {
    if (std::chrono::steady_clock::now() > deadline)
      return fail("the click asked for no menu");
    std::this_thread::sleep_for(10ms);
  }
  // Give a menu every chance to show before looking.
  std::this_thread::sleep_for(200ms);
  bool showing = false;
  on_main(app, [&] { showing = menu_showing(); });
  return showing;
}

}  // namespace qz::framework::gtk::testing
