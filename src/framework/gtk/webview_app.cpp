#include "framework/gtk/webview_app.h"

#include "framework/gtk/core.h"

namespace qz::framework::gtk {

Result<std::unique_ptr<WebviewApp>> WebviewApp::create(AppOptions options) {
  auto core = Core::create(std::move(options));
  if (!core)
    return fail(core.error());
  return std::unique_ptr<WebviewApp>(new WebviewApp(std::move(*core)));
}

Result<void> WebviewApp::open_display() {
  return Core::open_display();
}

WebviewApp::WebviewApp(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WebviewApp::~WebviewApp() {
  core_->shut_down();
}

std::shared_ptr<AppHandle> WebviewApp::handle() {
  return core_;
}

int WebviewApp::run() {
  return core_->run();
}

Core& WebviewApp::core() {
  return *core_;
}

}  // namespace qz::framework::gtk
