#include "framework/gtk/testing/control_hook.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <condition_variable>
#include <future>
#include <mutex>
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

struct NavigationWatch::State {
  WebKitWebView* view = nullptr;  // held, so the hooks may compare with it after a close
  guint policy_signal = 0;
  guint failed_signal = 0;
  gulong policy_hook = 0;
  gulong failed_hook = 0;
  gulong allowed_handler = 0;

  // Main thread only: reports not yet published, and whether a publish is queued. A navigation
  // is recorded as refused when the web view asks, and turned into allowed by the handler that
  // runs after the application's only when the application let it go on.
  std::vector<NavigationReport> unpublished;
  WebKitPolicyDecision* asked = nullptr;
  bool publish_queued = false;

  std::mutex mu;
  std::condition_variable published_cv;
  std::vector<NavigationReport> reports;  // under mu
};

namespace {

using WatchState = NavigationWatch::State;

// Publishes what the web view reported once the emission that reported it is over (so a
// navigation's answer is known), at a high priority, so in the order of the reports.
void queue_publish(const std::shared_ptr<WatchState>& state) {
  if (state->publish_queued)
    return;
  state->publish_queued = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        WatchState& s = **static_cast<std::shared_ptr<WatchState>*>(data);
        s.publish_queued = false;
        s.asked = nullptr;
        {
          std::lock_guard lock(s.mu);
          s.reports.insert(s.reports.end(), s.unpublished.begin(), s.unpublished.end());
        }
        s.unpublished.clear();
        s.published_cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<WatchState>(state),
      [](gpointer data) { delete static_cast<std::shared_ptr<WatchState>*>(data); });
}

gboolean navigation_asked(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<WatchState>*>(data);
  if (n < 3 || g_value_get_object(&values[0]) != state->view ||
      g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return TRUE;
  auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  state->unpublished.push_back({NavigationReport::Kind::kRefused, uri ? uri : ""});
  state->asked = decision;
  queue_publish(state);
  return TRUE;  // stay installed
}

gboolean navigation_allowed(WebKitWebView*,
                            WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType,
                            gpointer data) {
  auto& state = *static_cast<std::shared_ptr<WatchState>*>(data);
  if (decision == state->asked && !state->unpublished.empty())
    state->unpublished.back().kind = NavigationReport::Kind::kAllowed;
  return FALSE;  // the web view's own handling goes on
}

gboolean load_failed(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<WatchState>*>(data);
  if (n < 3 || g_value_get_object(&values[0]) != state->view)
    return TRUE;
  const char* uri = g_value_get_string(&values[2]);
  state->unpublished.push_back({NavigationReport::Kind::kLoadFailed, uri ? uri : ""});
  queue_publish(state);
  return TRUE;  // stay installed
}

void free_state(gpointer data) {
  delete static_cast<std::shared_ptr<WatchState>*>(data);
}

void free_state_closure(gpointer data, GClosure*) {
  free_state(data);
}

}  // namespace

Result<std::shared_ptr<NavigationWatch>> NavigationWatch::start(WebviewApp& app,
                                                                std::string_view label) {
  auto state = std::make_shared<State>();
  on_main(app, [&] {
    auto entry = app.core().find_window(label);
    if (!entry || !entry->view)
      return;
    state->view = WEBKIT_WEB_VIEW(g_object_ref(entry->view));
    state->policy_signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    state->failed_signal = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
    state->policy_hook = g_signal_add_emission_hook(state->policy_signal, 0, navigation_asked,
                                                    new std::shared_ptr<State>(state), free_state);
    state->failed_hook = g_signal_add_emission_hook(state->failed_signal, 0, load_failed,
                                                    new std::shared_ptr<State>(state), free_state);
    // Connected after the application's handler, which stops the emission when it refuses.
    state->allowed_handler = g_signal_connect_data(
        state->view, "decide-policy", G_CALLBACK(navigation_allowed),
        new std::shared_ptr<State>(state), free_state_closure, GConnectFlags(0));
  });
  if (!state->view)
    return fail(fmt::format("no window {}", label));
  return std::shared_ptr<NavigationWatch>(new NavigationWatch(app, std::move(state)));
}

NavigationWatch::NavigationWatch(WebviewApp& app, std::shared_ptr<State> state)
    : app_(app), state_(std::move(state)) {}

NavigationWatch::~NavigationWatch() {
  on_main(app_, [state = state_] {
    g_signal_remove_emission_hook(state->policy_signal, state->policy_hook);
    g_signal_remove_emission_hook(state->failed_signal, state->failed_hook);
    if (g_signal_handler_is_connected(state->view, state->allowed_handler))
      g_signal_handler_disconnect(state->view, state->allowed_handler);
    g_object_unref(state->view);
  });
}

std::vector<NavigationReport> NavigationWatch::reports() {
  std::lock_guard lock(state_->mu);
  return state_->reports;
}

Result<NavigationReport> NavigationWatch::next_after(size_t count,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  if (!state_->published_cv.wait_for(lock, timeout, [&] { return state_->reports.size() > count; }))
    return fail(fmt::format("the web view reported nothing after {} reports", count));
  return state_->reports[count];
}

}  // namespace qz::framework::gtk::testing
