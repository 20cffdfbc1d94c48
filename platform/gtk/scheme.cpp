/*
 * Answers requests for the local scheme from memory. Each request's path is looked up in the asset
 * table, and the request is finished either with the asset's bytes or with a not-found error. The
 * table is handed to WebKit as a heap copy that is deleted by its destroy callback, so the
 * caller's table need not stay alive.
 */
#include "scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "platform/assets.h"

namespace platform::gtk {

namespace {

void fail_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", uri ? uri : "(none)");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The request's path without query and fragment.
std::string request_path(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path ? path : "/";
  const auto cut = p.find_first_of("?#");
  if (cut != std::string::npos) p.resize(cut);
  return p;
}

// The bytes are moved to the heap and owned by the GBytes, which deletes them with its last
// reference. The stream holds that reference, so it can be read long after the handler has
// returned.
GInputStream* stream_of(std::vector<std::uint8_t>&& bytes, gint64* length) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  *length = static_cast<gint64>(owned->size());
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  return stream;
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_local_url(uri)) return fail_not_found(request, uri);
  // The query and fragment are already cut off, so "/app.js?v=2" finds the asset of "/app.js".
  auto asset = get_asset(*assets, request_path(request));
  if (!asset) return fail_not_found(request, uri);

  gint64 length = 0;
  GInputStream* stream = stream_of(std::move(asset->bytes), &length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // Every window's page is on the local origin, so that is the requesting origin.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kLocalOrigin).c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps its own references while WebKit reads the body; these calls drop only ours.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kLocalScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps WebKit from treating the scheme's content as mixed content; CORS-enabled lets
  // pages make CORS requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, new AssetTable(assets),
                                         [](gpointer p) { delete static_cast<AssetTable*>(p); });
}

}  // namespace platform::gtk
