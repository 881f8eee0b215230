// The opener's launch: GIO's default handler for the address's scheme, the address handed over
// as one argument. No shell is involved.
#include <gio/gio.h>

#include "framework/gtk/internal.h"

namespace qz::framework::gtk {
namespace {

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* responder = static_cast<Responder*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    responder->resolve(nullptr);
  } else {
    responder->reject(error ? error->message : "cannot open the address");
    g_clear_error(&error);
  }
  delete responder;
}

}  // namespace

void open_url(const std::string& url, Responder responder) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched,
                                          new Responder(std::move(responder)));
}

}  // namespace qz::framework::gtk
