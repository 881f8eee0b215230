// The page bridge's native end (docs/bridge.md). A script runs at document start in the isolated
// world kBridgeWorld, in the top frame of the application's own pages only; it alone can post to
// the native message handler, and it holds the per-process key and the window's label. The page
// talks to it through DOM events whose detail is JSON text; the host answers through the same
// script, with data passed as a JSON argument, never as script text.
//
// Start-up timing: when the environment variable QZ_START_MARK is set (to anything but empty),
// the first request a page sends is marked with the line "quor-launcher: start mark: first
// command" on stderr, after the host has taken it; start-up benchmarks time the launcher by it.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>

#include "framework/bridge/bridge_messages.h"
#include "framework/gtk/core.h"
#include "framework/gtk/internal.h"

namespace qz::framework::gtk {
namespace {

constexpr const char* kHandler = "qz";

// Posts each request as [key, document, detail]; `document` tells page loads apart, so answers
// meant for an earlier load of the window are never taken by a later one. The page learns that
// a host took its request from the event being cancelled. Host messages come in batches, the
// JSON text [[document, message], ...], as the reply to a post or through __qzBridgeTake; the
// two share one order.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const key = %KEY%;
  const label = %LABEL%;
  const handler = window.webkit.messageHandlers.%HANDLER%;
  const words = crypto.getRandomValues(new Uint32Array(2));
  const documentId = words[0] + '-' + words[1];
  const show = (text) =>
    document.dispatchEvent(new CustomEvent('qz-bridge-msg', { detail: text }));
  document.addEventListener('qz-bridge-req', (event) => {
    event.preventDefault();
    const detail = event.detail;
    handler.postMessage([key, documentId, typeof detail === 'string' ? detail : null])
      .then((batch) => { if (typeof batch === 'string') take(batch); });
  });
  const take = (batch) => {
    for (const [target, message] of JSON.parse(batch)) {
      if (target === documentId) show(message);
    }
  };
  Object.defineProperty(window, '__qzBridgeTake', { value: take });
  show(JSON.stringify({ kind: 'ready', window: label }));
})();
)JS";

std::string bridge_script(const std::string& key, const std::string& label) {
  std::string script = kBridgeScript;
  auto put = [&](std::string_view name, const std::string& value) {
    script.replace(script.find(name), name.size(), value);
  };
  // Both are plain tokens (hex, and a label of letters, digits and -/:_) written as JSON strings.
  put("%KEY%", to_json_text(key));
  put("%LABEL%", to_json_text(label));
  put("%HANDLER%", kHandler);
  return script;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Page-load ids come from the bridge script: two numbers joined by '-'.
bool is_document_id(std::string_view id) {
  return !id.empty() && id.size() <= 32 &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> string_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<std::string> out;
  if (jsc_value_is_string(item)) {
    char* text = jsc_value_to_string(item);
    out = text;
    g_free(text);
  }
  g_object_unref(item);
  return out;
}

// Prints the start mark once, for the first request, when QZ_START_MARK asks for it. Main thread.
void mark_first_command() {
  static bool marked = false;
  if (marked)
    return;
  marked = true;
  const char* wanted = ::getenv("QZ_START_MARK");
  if (wanted && *wanted) {
    std::fputs("quor-launcher: start mark: first command\n", stderr);
    std::fflush(stderr);
  }
}

struct Binding {
  std::weak_ptr<Core> core;
  std::string label;
};

void free_binding(gpointer data, GClosure*) {
  delete static_cast<Binding*>(data);
}

// Checks the message, hands the request on, and answers the reply with the messages for the
// page that are ready by then (in order, before any later delivery).
gboolean on_message(WebKitUserContentManager*,
                    JSCValue* value,
                    WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  auto core = binding->core.lock();
  if (!core || !jsc_value_is_array(value))
    return FALSE;
  auto key = string_at(value, 0);
  auto document = string_at(value, 1);
  if (!key || !document || !is_document_id(*document))
    return FALSE;
  auto detail = string_at(value, 2);
  if (!same_key(*key, core->bridge_key())) {
    core->send_to_page(binding->label, *document,
                       response_error_message(detail ? request_id(*detail) : std::nullopt,
                                              "invalid invoke request: wrong key"));
  } else if (!detail) {
    core->send_to_page(binding->label, *document,
                       response_error_message(
                           std::nullopt, "invalid invoke request: the detail must be JSON text"));
  } else {
    core->handle_request(binding->label, *document, *detail);
  }
  std::string batch = core->deliver_now(binding->label);
  if (!batch.empty()) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), batch.c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  }
  mark_first_command();
  return FALSE;
}

}  // namespace

void install_bridge(Core& core, const std::shared_ptr<WindowEntry>& entry) {
  WebKitUserContentManager* content = entry->content;
  auto* binding = new Binding{core.weak_from_this(), entry->config.label};
  std::string signal = fmt::format("script-message-with-reply-received::{}", kHandler);
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), binding, free_binding,
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         kBridgeWorld);
  std::string origin_pattern = fmt::format("{}/*", kAppOrigin);
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  std::string source = bridge_script(core.bridge_key(), entry->config.label);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void remove_bridge(WindowEntry& entry) {
  if (!entry.content)
    return;
  g_signal_handlers_disconnect_matched(entry.content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_message), nullptr);
  webkit_user_content_manager_remove_all_scripts(entry.content);
  g_clear_object(&entry.content);
}

void deliver_batch(WindowEntry& entry, const std::string& batch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(entry.view, "window.__qzBridgeTake?.(batch);", -1,
                                                 arguments, kBridgeWorld, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

}  // namespace qz::framework::gtk
