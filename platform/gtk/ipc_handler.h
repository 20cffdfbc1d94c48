// Page calls: the script message handler "nemla" (with reply) of each web view,
// the command check, and the dispatch to the host's handler or the registry.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/app.h"

namespace platform::gtk {

class GtkApp;
class WebWindow;

// The name of the script message handler the injected page object posts to.
inline constexpr const char* kMessageHandlerName = "nemla";

// Registers the handler on the window's content manager and routes its messages.
void attach_page_calls(WebKitUserContentManager* content, WebWindow* window);
void detach_page_calls(WebKitUserContentManager* content, WebWindow* window);

// Runs one checked call: refused calls are answered with the check's error;
// undotted names go to the host's handler, dotted ones to the registry.
void dispatch_page_call(GtkApp& app, const CommandRequest& request, const Responder& respond);

}  // namespace platform::gtk
