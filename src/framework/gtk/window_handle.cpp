#include "framework/gtk/window_handle.h"

#include <future>

#include "framework/bridge/bridge_messages.h"
#include "framework/gtk/internal.h"

namespace qz::framework::gtk {

GtkWindowHandle::GtkWindowHandle(std::weak_ptr<Core> core, std::shared_ptr<WindowEntry> entry)
    : core_(std::move(core)), entry_(std::move(entry)) {}

std::string GtkWindowHandle::label() const {
  return entry_->config.label;
}

Result<void> GtkWindowHandle::request(std::function<void(WindowEntry&)> action) {
  auto core = core_.lock();
  if (!core || entry_->gone)
    return fail(window_closed_error(entry_->config.label));
  core->run_on_main([entry = entry_, action = std::move(action)] {
    if (!entry->destroyed && entry->window)
      action(*entry);
  });
  return {};
}

Result<void> GtkWindowHandle::set_focus() {
  return request([](WindowEntry& e) { gtk_window_present(GTK_WINDOW(e.window)); });
}

Result<void> GtkWindowHandle::unminimize() {
  return request([](WindowEntry& e) { gtk_window_deiconify(GTK_WINDOW(e.window)); });
}

Result<void> GtkWindowHandle::close() {
  return request([](WindowEntry& e) { gtk_window_close(GTK_WINDOW(e.window)); });
}

Result<void> GtkWindowHandle::hide() {
  return request([](WindowEntry& e) { gtk_widget_hide(e.window); });
}

Result<void> GtkWindowHandle::run_script(std::string function_body, nlohmann::json argument) {
  std::string body = "const arg = JSON.parse(qzArgument);\n" + function_body;
  std::string text = to_json_text(argument);
  return request([body = std::move(body), text = std::move(text)](WindowEntry& e) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "qzArgument", g_variant_new_string(text.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(e.view, body.c_str(), -1, arguments, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
  });
}

Result<std::optional<Monitor>> GtkWindowHandle::current_monitor() {
  auto core = core_.lock();
  if (!core || entry_->gone)
    return fail(window_closed_error(entry_->config.label));
  if (core->on_main_thread()) {
    if (entry_->destroyed || !entry_->window)
      return fail(window_closed_error(entry_->config.label));
    return gtk::current_monitor(*entry_);
  }
  auto answer = std::make_shared<std::promise<Result<std::optional<Monitor>>>>();
  auto future = answer->get_future();
  core->run_on_main([entry = entry_, answer] {
    if (entry->destroyed || !entry->window) {
      answer->set_value(fail(window_closed_error(entry->config.label)));
    } else {
      answer->set_value(gtk::current_monitor(*entry));
    }
  });
  core.reset();
  // The application may end before the task runs; the dropped task breaks the promise.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the application has ended");
  }
}

void GtkWindowHandle::on_destroyed(std::function<void()> handler) {
  {
    std::lock_guard lock(entry_->mu);
    if (!entry_->gone) {
      entry_->destroy_handlers.push_back(std::move(handler));
      return;
    }
  }
  if (auto core = core_.lock())
    core->run_on_main(std::move(handler));
}

}  // namespace qz::framework::gtk
