/*
 * Takes a message posted by a page, decides whether it may run, and sends one answer back.
 * on_message wraps the reply in a shared PendingReply, parses the text, compares the page key and
 * passes the call to dispatch_page_call, which checks permission before it picks the host's
 * handler or a registered operation. The Responder handed along may be kept and called later from
 * another thread; the post queue then brings the answer back to the loop thread, where the WebKit
 * objects are used.
 */
#include "ipc_handler.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "gtk_backend.h"
#include "platform/assets.h"
#include "platform/command_check.h"
#include "platform/ipc.h"
#include "platform/trace.h"
#include "window.h"

namespace platform::gtk {

namespace {

// One pending answer to a page. Answered at most once, always on the loop thread;
// dropped when the web view is gone. A call that nobody answers is rejected.
class PendingReply {
 public:
  // References the reply and the context because the answer may come after the signal handler has
  // returned. The view is held weakly, so a call still waiting does not keep a closed view alive.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {
    g_weak_ref_init(&view_, view);
  }
  ~PendingReply() {
    g_weak_ref_clear(&view_);
    // finish() nulls the reply, so only a call that was never finished goes on to the rejection
    // below.
    if (reply_ == nullptr) return;
    // Released on the loop thread, whichever thread let go of the last responder.
    auto* leftovers = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_, context_);
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_return_error_message(p->first, "the operation gave no answer");
          webkit_script_message_reply_unref(p->first);
          g_object_unref(p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        leftovers);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The atomic exchange lets exactly one caller through, even when two threads answer at the same
  // moment; later answers are dropped.
  bool claim() { return !answered_.exchange(true); }

  // On the loop thread.
  void finish(const Result<Json>& result) {
    if (reply_ == nullptr) return;
    // g_weak_ref_get returns a strong reference that holds the view through the answer. With the
    // view gone the answer is skipped, but the reply and context are still released below.
    if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&view_))) {
      if (result.ok()) {
        // Invalid UTF-8 in a result is replaced here; with the default handler dump() would throw.
        // The page receives the JSON as a string, not as an object.
        const std::string text = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply_, result.error().message.c_str());
      }
      g_object_unref(view);
    }
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  GWeakRef view_;
  std::atomic<bool> answered_{false};
};

// The responder shares ownership of `pending`, so dropping its last copy unanswered triggers the
// rejection in the destructor. The queue is held weakly: a responder kept for long does not
// prolong its life, and an answer that arrives after the queue is gone is not posted.
Responder make_responder(GtkApp& app, std::shared_ptr<PendingReply> pending) {
  std::weak_ptr<PostQueue> queue = app.post_queue();
  return [pending = std::move(pending), queue](Result<Json> result) {
    if (!pending->claim()) return;
    // On the thread that runs the main loop the answer goes out at once; from any other thread it
    // is posted.
    if (g_main_context_is_owner(g_main_context_default())) return pending->finish(result);
    if (auto q = queue.lock()) q->post([pending, result = std::move(result)] { pending->finish(result); });
  };
}

// The length of a posted text in UTF-16 units, read from the page's engine without
// copying the text out; nothing when the message is not a text.
std::optional<double> posted_length(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  JSCValue* length = jsc_value_object_get_property(value, "length");
  std::optional<double> out;
  if (length != nullptr && jsc_value_is_number(length)) out = jsc_value_to_double(length);
  if (length != nullptr) g_object_unref(length);
  return out;
}

// The message as text. A text whose length alone makes it too large is refused
// before it is copied out of the page's engine (each UTF-16 unit is at least one
// byte of UTF-8).
Result<std::string> message_text(JSCValue* value) {
  // Example: a text of kMaxPageCallBytes + 1 units needs at least that many bytes, so it is
  // refused uncopied. A shorter one may still exceed the limit in bytes, since a unit can take up
  // to three.
  if (auto length = posted_length(value); length && *length > static_cast<double>(kMaxPageCallBytes))
    return make_error("page call too large");
  // A message that is not a string is turned into JSON text, so both kinds go through the same
  // parser.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Page-supplied text is cut to 200 bytes, which bounds the length of a trace line.
std::string for_trace(const std::string& name) {
  return name.size() > 200 ? name.substr(0, 200) + "…" : name;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (window->destroyed()) {
    webkit_script_message_reply_return_error_message(reply, "the window is closed");
    return TRUE;
  }
  GtkApp& app = window->app();
  // Created before anything is parsed, so that each refusal below can answer through the same
  // responder.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), window->web_view());
  const Responder respond = make_responder(app, pending);

  auto text = message_text(value);
  auto call = text ? parse_page_call(*text) : Result<PageCall>(text.error());
  if (!call) {
    trace("refused page-call " + window->label() + " (" + for_trace(call.error().message) + ")");
    respond(call.error());
    return TRUE;
  }
  // The key is compared before the command name is acted on; a call with a stale or foreign key
  // never reaches the dispatch.
  if (!window->key_matches(call->key)) {
    trace("refused " + for_trace(call->cmd) + " " + window->label() + " (page key)");
    respond(make_error("page call refused: it does not come from this window's page"));
    return TRUE;
  }
  // The caller's label and origin come from the window itself, not from the message, so a page
  // cannot name itself as another window.
  const Caller caller{window->label(), is_local_url(window->url())};
  dispatch_page_call(app, CommandRequest{call->cmd, std::move(call->args), caller}, respond);
  return TRUE;
}

}  // namespace

void attach_page_calls(WebKitUserContentManager* content, WebWindow* window) {
  // A null world name registers the handler in the page's own script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName,
                                                                         nullptr);
  // The signal's detail is the handler name, so messages for other handlers do not arrive here.
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), window);
}

void detach_page_calls(WebKitUserContentManager* content, WebWindow* window) {
  // Disconnects every handler on `content` that was connected with `window` as its data, not just
  // on_message.
  g_signal_handlers_disconnect_by_data(content, window);
  webkit_user_content_manager_unregister_script_message_handler(content, kMessageHandlerName);
}

namespace {

// The window a call names by its "label" argument; empty when it names none.
std::string named_window(const Json& args) {
  if (!args.is_object()) return {};
  auto it = args.find("label");
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void dispatch_page_call(GtkApp& app, const CommandRequest& request, const Responder& respond) {
  // The window named in the arguments is checked along with the caller, because a call may act on
  // a window other than its own.
  const CheckResult check = check_command(app.config().window_classes, request.name, request.caller.label,
                                          request.caller.local_page, named_window(request.args));
  if (!check.permitted()) {
    trace("refused " + for_trace(request.name) + " " + request.caller.label);
    respond(make_error(check.error));
    return;
  }
  try {
    if (check.outcome == CheckOutcome::HostCommand) {
      const CommandHandler& handler = app.command_handler();
      // A handler returns false for a command it does not know, and the refusal is then sent here;
      // after true, answering is the handler's task, possibly later.
      if (!handler || !handler(request, respond)) {
        trace("refused " + for_trace(request.name) + " " + request.caller.label + " (unknown command)");
        respond(make_error("command \"" + request.name + "\" not found"));
      }
      return;
    }
    const OperationHandler* operation = app.operation(request.name);
    if (operation == nullptr) {
      trace("refused " + for_trace(request.name) + " " + request.caller.label + " (not supported)");
      respond(make_error("operation \"" + request.name + "\" is not supported on this platform"));
      return;
    }
    (*operation)(app, request, respond);
  } catch (const std::exception& e) {
    // If the handler had already answered before it threw, claim() drops this second answer.
    respond(make_error(request.name + " failed: " + e.what()));
  }
}

}  // namespace platform::gtk
