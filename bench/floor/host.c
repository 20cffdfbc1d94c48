/* The engine's floor: the least a WebKitGTK program with the console's web-view settings
 * costs. One 1000x700 window, one web view, the console's scheme registered secure and
 * CORS-enabled, the acceleration policy "never" with GL kept out of the toolkit's start,
 * the smallest cache model, the script compilers of NEMLA_WEBVIEW_JIT (baseline unless it
 * says "all" or "off"). It serves either a blank page or the built pages from a folder
 * (exact path, path + ".html", path/index.html, then /index.html), and runs a script file
 * at the end of the top page, writing the page's console to standard output.
 * Nothing else of the console: no page calls, no tray, no services, no stored session.
 *
 *   floor-host [-|PAGES_DIR] [SCRIPT_FILE]     ("-": every address is a blank page)
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#define SCHEME "nemla-app"
#define ORIGIN SCHEME "://localhost"

static const char BLANK[] = "<!doctype html><html data-ready=\"1\"><head><meta charset=\"utf-8\"></head><body></body></html>";
static const char* pages = NULL; /* NULL: the blank page */

static const char* type_of(const char* path) {
  static const char* const table[][2] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"},             {".woff2", "font/woff2"},    {".woff", "font/woff"},
      {".ico", "image/x-icon"},              {".mp3", "audio/mpeg"},      {".wav", "audio/wav"},
  };
  const char* dot = strrchr(path, '.');
  for (size_t i = 0; dot != NULL && i < G_N_ELEMENTS(table); i++)
    if (g_ascii_strcasecmp(dot, table[i][0]) == 0) return table[i][1];
  return "application/octet-stream";
}

/* The file of a request path under `pages`, with the console's fall-backs; NULL if none. */
static char* find_file(const char* path) {
  if (strstr(path, "..") != NULL) return NULL;
  const char* forms[] = {"%s%s", "%s%s.html", "%s%s/index.html", "%s/index.html"};
  for (size_t i = 0; i < G_N_ELEMENTS(forms); i++) {
    char* file = g_strdup_printf(forms[i], pages, path);
    if (g_file_test(file, G_FILE_TEST_IS_REGULAR)) return file;
    g_free(file);
  }
  return NULL;
}

static void finish(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", ORIGIN);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

static void answer(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (pages == NULL) return finish(request, g_bytes_new_static(BLANK, sizeof BLANK - 1), "text/html; charset=utf-8");
  char* path = g_strdup(webkit_uri_scheme_request_get_path(request));
  path[strcspn(path, "?#")] = '\0';
  if (strcmp(path, "/") == 0) path[0] = '\0';
  char* file = find_file(path);
  char* bytes = NULL;
  gsize length = 0;
  if (file != NULL && g_file_get_contents(file, &bytes, &length, NULL)) {
    finish(request, g_bytes_new_take(bytes, length), type_of(file));
  } else {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  g_free(file);
  g_free(path);
}

/* The engine's options that web processes read when they start, as the console sets them. */
static void script_compilers(void) {
  const char* jit = g_getenv("NEMLA_WEBVIEW_JIT");
  if (jit != NULL && strcmp(jit, "all") == 0) return;
  if (jit != NULL && strcmp(jit, "off") == 0) {
    g_setenv("JSC_useJIT", "false", FALSE);
    return;
  }
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  g_setenv("JSC_useFTLJIT", "false", FALSE);
}

static WebKitWebContext* new_context(void) {
  char* data = g_build_filename(g_get_user_data_dir(), "floor-host", NULL);
  char* cache = g_build_filename(g_get_user_cache_dir(), "floor-host", NULL);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_free(data);
  g_free(cache);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  webkit_web_context_register_uri_scheme(context, SCHEME, answer, NULL, NULL);
  return context;
}

static WebKitUserContentManager* new_content(const char* script_file) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  char* source = NULL;
  if (script_file != NULL && g_file_get_contents(script_file, &source, NULL, NULL)) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
  }
  return content;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "-") != 0) pages = argv[1];
  /* With the policy "never" nothing here draws with GL: the toolkit's and the web
   * context's GL probes are left out of the start, as in the console. */
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(NULL, NULL)) return 1;
  g_unsetenv("GDK_GL");
  script_compilers();

  WebKitWebContext* context = new_context();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = new_content(argc > 2 ? argv[2] : NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, NULL));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ORIGIN "/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
