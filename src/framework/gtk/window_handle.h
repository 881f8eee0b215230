// The backend's handle of one window of the WebKitGTK application: requests are posted to the
// main thread; the ones that answer wait for it when called from another thread.
#pragma once

#include <memory>

#include "framework/gtk/core.h"
#include "framework/window.h"

namespace qz::framework::gtk {

class GtkWindowHandle : public Window {
 public:
  GtkWindowHandle(std::weak_ptr<Core> core, std::shared_ptr<WindowEntry> entry);

  std::string label() const override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<void> close() override;
  Result<void> hide() override;
  Result<void> run_script(std::string function_body, nlohmann::json argument) override;
  Result<std::optional<Monitor>> current_monitor() override;
  void on_destroyed(std::function<void()> handler) override;

 private:
  // Posts `action` for the window's GTK objects, unless the window is gone.
  Result<void> request(std::function<void(WindowEntry&)> action);

  std::weak_ptr<Core> core_;
  std::shared_ptr<WindowEntry> entry_;
};

}  // namespace qz::framework::gtk
