/*
 * Applies the verdicts of judge_navigation to a web view's signals. A navigation passes
 * "decide-policy" first as an action, where it is followed, dropped or handed to the opener
 * operation, and then as a response, where the top document must be local and the window gets a
 * new page key. Requests for a new view arrive at on_create, which goes by the same verdicts and
 * creates none.
 */
#include "navigation.h"

#include <string>

#include "gtk_backend.h"
#include "page_address.h"
#include "platform/assets.h"
#include "platform/trace.h"
#include "window.h"

namespace platform::gtk {

namespace {

constexpr const char* kOpenUrl = "opener.open_url";

// Hands `url` to the opener service's operation when one is registered.
void open_externally(WebWindow* window, const std::string& url) {
  // The operation is called directly, without the command check that page calls go through.
  // Callers must therefore pass only addresses that judge_navigation has marked OpenExternally.
  GtkApp& app = window->app();
  const OperationHandler* open = app.operation(kOpenUrl);
  // With no such operation registered the address is dropped, and the navigation stays refused.
  if (open == nullptr) return;
  CommandRequest request{kOpenUrl, Json{{"url", url}}, Caller{window->label(), true}};
  // The callback keeps a copy of the label, not the window, because the answer may come after the
  // window has closed.
  std::string label = window->label();
  (*open)(app, request, [label](Result<Json> result) {
    if (!result.ok()) trace("opener.open_url failed " + label + ": " + result.error().message);
  });
}

// A missing request or address becomes an empty string, so callers need no null check.
std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

bool link_with_modifier(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  // Either Ctrl or Shift is enough; other modifiers do not count.
  return (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

void decide_navigation(WebWindow* window, WebKitPolicyDecision* decision, bool new_window) {
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(action);
  // `request` only views the text of `uri`, which must outlive it. Modifiers are not looked at for
  // a new window, since its verdict does not depend on them.
  const NavigationRequest request{uri, new_window, !new_window && link_with_modifier(action)};
  switch (judge_navigation(request)) {
    case NavigationVerdict::Follow:
      webkit_policy_decision_use(decision);
      return;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_externally(window, uri);
      return;
    case NavigationVerdict::Ignore:
      webkit_policy_decision_ignore(decision);
      return;
  }
}

// The top frame's document is about to change: only local pages, each with a new key.
void decide_response(WebWindow* window, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Frames and subresources pass here unchanged; renewing the key for them would invalidate the
  // one the top document is still using.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    webkit_policy_decision_use(decision);
    return;
  }
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Checked again at the response because the address may differ from the one judged at the start,
  // for instance after a redirect.
  if (uri == nullptr || !is_local_url(uri)) {
    webkit_policy_decision_ignore(decision);
    return;
  }
  // The key changes before the document is let in, so calls still carrying the previous document's
  // key are refused by the page call handler.
  window->renew_page_key();
  webkit_policy_decision_use(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      decide_navigation(window, decision, false);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      decide_navigation(window, decision, true);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      decide_response(window, decision);
      return TRUE;
    default:
      // FALSE leaves other kinds of decision to WebKit's default handling.
      return FALSE;
  }
}

// window.open(): never a new web view; web, mail and phone addresses go to the opener.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const std::string uri = request_uri(action);
  if (judge_navigation(NavigationRequest{uri, true, false}) == NavigationVerdict::OpenExternally) {
    open_externally(static_cast<WebWindow*>(data), uri);
  }
  // Null tells WebKit that no view was created, so window.open() gets no window.
  return nullptr;
}

}  // namespace

// Both handlers receive `window` as a raw pointer, so it must stay alive for as long as they are
// connected.
void attach_navigation_policy(WebKitWebView* view, WebWindow* window) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), window);
}

}  // namespace platform::gtk
