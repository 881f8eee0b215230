// The opener's launch: GIO's default handler for the address's scheme, the address handed over
// as one argument. No shell is involved. Serves the pages' opener and the backend's open_url.
#include <gio/gio.h>

#include <future>
#include <memory>

#include "framework/gtk/core.h"
#include "framework/gtk/internal.h"

namespace qz::framework::gtk {
namespace {

constexpr const char* kNotOpened = "cannot open the address";

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* responder = static_cast<Responder*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    responder->resolve(nullptr);
  } else {
    responder->reject(error ? error->message : kNotOpened);
    g_clear_error(&error);
  }
  delete responder;
}

}  // namespace

void open_url(const std::string& url, Responder responder) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched,
                                          new Responder(std::move(responder)));
}

Result<void> Core::open_url(std::string url) {
  if (on_main_thread()) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
      return {};
    std::string text = error ? error->message : kNotOpened;
    g_clear_error(&error);
    return fail(std::move(text));
  }
  // Answered by GIO on the main thread; a loop that has ended drops the task, and the responder
  // going unanswered still wakes this thread with its text.
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> answer = outcome->get_future();
  run_on_main([url = std::move(url),
               responder = Responder("open_url", [outcome](bool ok, CommandAnswer value) {
                 outcome->set_value(ok ? Result<void>()
                                       : fail(std::get<AnswerJson>(value).get<std::string>()));
               })] { gtk::open_url(url, responder); });
  return answer.get();
}

}  // namespace qz::framework::gtk
