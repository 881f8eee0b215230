// Windows of the application's own pages keep them: every navigation is decided before any
// request is made (window_rules.h). The navigation action names no frame, so the top frame is
// also kept from remote addresses by content rules that act in the web process, where the
// frame is known; the response of a top-frame document from elsewhere is refused as well.
#include <fmt/format.h>

#include "framework/gtk/core.h"
#include "framework/gtk/internal.h"
#include "framework/window_rules.h"

namespace qz::framework::gtk {
namespace {

NavigationCause cause_of(WindowEntry& entry, std::string_view url, WebKitNavigationAction* action) {
  if (!entry.launcher_load.empty() && url == entry.launcher_load) {
    entry.launcher_load.clear();
    return NavigationCause::kLauncher;
  }
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationCause::kReload;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationCause::kBackForward;
    default:
      return NavigationCause::kOther;
  }
}

bool allowed(WebKitWebView* view, WindowEntry& entry, WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view url = uri ? uri : "";
  const char* current = webkit_web_view_get_uri(view);
  return may_navigate(
      {.url = url, .current_url = current ? current : "", .cause = cause_of(entry, url, action)});
}

gboolean decide_policy(WebKitWebView* view,
                       WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type,
                       gpointer data) {
  WindowEntry& entry = *static_cast<std::shared_ptr<WindowEntry>*>(data)->get();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (allowed(view, entry, WEBKIT_NAVIGATION_POLICY_DECISION(decision)))
      return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
      return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri && is_own_page(uri))
      return FALSE;
  } else {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A top-frame load the content rules blocked fails; the page stays, with no error page in its
// place.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return uri && !is_own_page(uri);
}

void free_entry(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<WindowEntry>*>(data);
}

struct Saved {
  WebKitUserContentFilter* filter = nullptr;
  GError* error = nullptr;
  bool done = false;
};

void saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<Saved*>(data);
  out->filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &out->error);
  out->done = true;
}

}  // namespace

Result<WebKitUserContentFilter*> make_top_frame_filter(const std::filesystem::path& dir) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  std::string rules = top_frame_content_rules();
  GBytes* bytes = g_bytes_new(rules.data(), rules.size());
  Saved out;
  webkit_user_content_filter_store_save(store, "top-frame", bytes, nullptr, saved, &out);
  // Before the loop runs: nothing else is waiting on it yet.
  while (!out.done)
    g_main_context_iteration(nullptr, TRUE);
  g_bytes_unref(bytes);
  g_object_unref(store);
  if (!out.filter) {
    std::string cause = out.error ? out.error->message : "unknown error";
    g_clear_error(&out.error);
    return fail(fmt::format("cannot build the navigation rules in {}: {}", dir.string(), cause));
  }
  return out.filter;
}

void guard_navigation(const std::shared_ptr<WindowEntry>& entry, WebKitUserContentFilter* filter) {
  webkit_user_content_manager_add_filter(entry->content, filter);
  g_signal_connect_data(entry->view, "decide-policy", G_CALLBACK(decide_policy),
                        new std::shared_ptr<WindowEntry>(entry), free_entry, GConnectFlags(0));
  g_signal_connect(entry->view, "load-failed", G_CALLBACK(load_failed), nullptr);
}

}  // namespace qz::framework::gtk
