#include "shell/scheme_gtk.h"

#include "shell/bridge_script.h"
#include "shell/config.h"
#include "shell/log_targets.h"
#include "shell/origin.h"
#include "shell/window_gtk.h"
#include "support/log.h"

#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessaran::shell {
namespace {

constexpr size_t kBodyRoom = size_t(64) << 20;  // a 20 MiB image in base64 with room to spare

constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "font-src 'self' data:; media-src 'self' blob: data: https: http://127.0.0.1:* http://localhost:*; "
    "connect-src 'self' https: http://127.0.0.1:* "
    "http://localhost:*; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// An answer without a body.
void answer(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* stream = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The request's body whole; false when it cannot be read. The room is reserved
// before (untouched, it costs no memory): a buffer of megabytes that grows is
// copied and its fresh memory touched again each time.
bool read_body(WebKitURISchemeRequest* request, std::string& body) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return true;
  body.reserve(kBodyRoom);
  std::vector<char> piece(128 << 10);
  gssize got = 0;
  while ((got = g_input_stream_read(in, piece.data(), piece.size(), nullptr, nullptr)) > 0)
    body.append(piece.data(), static_cast<size_t>(got));
  g_object_unref(in);
  return got == 0;
}

// A bridge message as a request's body (see bridge_script): taken only as a POST
// from the view of one of the windows while it shows a page of the origin, and
// handed to that window as a posted message would be; the bridge checks it then.
void take_bridge_message(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GtkWindowHandle* window = view ? GtkWindowHandle::of(view) : nullptr;
  if (!window || !on_origin(webkit_web_view_get_uri(view))) {
    TLOG_WARN(kShellTarget, "[shell] bridge request from a view of no window of the origin refused");
    return answer(request, 403, "Forbidden");
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    TLOG_WARN(kShellTarget, "[shell] {}: bridge request with {} refused", window->label(),
              method ? method : "no method");
    return answer(request, 405, "Method Not Allowed");
  }
  std::string text;
  if (!read_body(request, text)) return answer(request, 400, "Bad Request");
  window->take_message(std::move(text));
  answer(request, 204, "No Content");
}

void serve(WebKitURISchemeRequest* request, const AssetTable& assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!on_origin(uri)) return fail_request(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  std::string_view path(uri);
  path.remove_prefix(std::string_view(kOrigin).size());
  if (path == kBridgePath) return take_bridge_message(request);
  auto asset = resolve_asset(assets, path);
  if (!asset) return fail_request(request, G_IO_ERROR_FAILED, "asset unavailable");
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kCsp);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable& assets) {
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer table) { serve(request, *static_cast<const AssetTable*>(table)); },
      const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace tessaran::shell
