// The launcher's "context-menu" plugin: as each web view becomes ready, its default context
// menu is switched off.
#include "framework/gtk/internal.h"

namespace qz::framework::gtk {
namespace {

gboolean no_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // handled: no menu opens
}

}  // namespace

void disable_default_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(no_menu), nullptr);
}

}  // namespace qz::framework::gtk
