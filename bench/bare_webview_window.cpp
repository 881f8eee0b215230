// The peer of the launcher start benchmark: a bare WebKitGTK window (default settings, no
// application around it) loading a one-line page from the custom scheme "bare". The page posts
// one message to a handler that answers it; the program prints "answered" when the page has the
// answer (it sets the title), then runs until standard input closes.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kPage =
    "<script>webkit.messageHandlers.bare.postMessage(1).then(() => document.title = "
    "'answered')</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, body, std::strlen(kPage), "text/html");
  g_object_unref(body);
}

gboolean answer(WebKitUserContentManager*,
                JSCValue* value,
                WebKitScriptMessageReply* reply,
                gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title && std::strcmp(title, "answered") == 0) {
    std::puts("answered");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bare_webview_window: cannot open the display\n", stderr);
    return 1;
  }
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, nullptr,
                                         nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(answer),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 600);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  std::thread input([] {
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    g_idle_add(
        [](gpointer) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  input.join();
  return 0;
}
