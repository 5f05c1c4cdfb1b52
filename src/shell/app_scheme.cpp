// app://localhost/<key>: the embedded page files, each with its content type
// and the page's Content-Security-Policy.

#include <libsoup/soup.h>

#include <string>

#include "shell/assets.h"
#include "shell/shell_internal.h"

namespace shell {
namespace {

constexpr const char* SCHEME = "app";

std::string host_of(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  std::string out = host ? host : "";
  int port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  return port == -1 ? out : std::string();
}

void finish(WebKitURISchemeRequest* request, std::string body, int status, const char* reason,
            std::string_view content_type) {
  // The body moves to the heap and the GBytes' free function deletes it, so the bytes stay valid
  // for as long as anything holds the GBytes, after this function has returned.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  // The header list replaces the response's headers: it carries the type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  std::string csp(content_security_policy());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here, after the request has been finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = asset_key_for_path(path ? path : "");
  std::optional<std::string> body;
  // Only the host "localhost" is served; any other host, or a URI that does not parse, leaves body
  // empty and gets the 404.
  if (uri && host_of(uri) == "localhost") body = read_asset(key);
  if (!body) {
    if (bridge_log_enabled()) std::fprintf(stderr, "shell: no page file for %s\n", uri ? uri : "");
    finish(request, "Not Found", 404, "Not Found", "text/plain; charset=utf-8");
    return;
  }
  // The content type follows the key's extension; an unknown one is served as
  // application/octet-stream.
  finish(request, std::move(*body), 200, "OK", content_type_for(key));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, SCHEME, serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), SCHEME);
}

}  // namespace shell
