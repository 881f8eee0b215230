// The private scheme "qzapp": the application's pages, served by the asset resolver with their
// Content-Type. Requests from any other origin are refused (remote frames can make the handler
// run); serving has no side effects.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include "framework/gtk/internal.h"
#include "framework/window_rules.h"

namespace qz::framework::gtk {
namespace {

constexpr const char* kScheme = "qzapp";

// The Content-Type of an answer: the asset's type, text in UTF-8.
std::string content_type(std::string_view mime) {
  return mime.starts_with("text/") ? fmt::format("{}; charset=utf-8", mime) : std::string(mime);
}

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetResolver*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page(uri)) {
    refuse(request, G_IO_ERROR_NOT_FOUND, fmt::format("no such host: {}", uri));
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin && std::string_view(origin) != kAppOrigin) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED,
           fmt::format("refused: a request from {}", origin));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) != "GET") {
    refuse(request, G_IO_ERROR_NOT_SUPPORTED, fmt::format("refused: method {}", method));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset = assets(path ? path : "/");
  if (!asset) {
    refuse(request, G_IO_ERROR_NOT_FOUND, fmt::format("asset not found: {}", path ? path : "/"));
    return;
  }
  // The answer's bytes go to WebKit as they are: the stream holds them until it is done.
  auto* body = new std::string(std::move(asset->bytes));
  size_t size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // The pages see only the headers set here; the content type above is WebKit's own.
  SoupMessageHeaders* headers_out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers_out, "Content-Type", content_type(asset->mime).c_str());
  for (const auto& [name, value] : asset->headers)
    soup_message_headers_append(headers_out, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers_out);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetResolver* assets) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve,
                                         const_cast<AssetResolver*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace qz::framework::gtk
