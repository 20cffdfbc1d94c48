// The dialog service: message and question boxes for pages, shown over the
// calling window and answered when the user closes them; the loop keeps running.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "op_args.h"
#include "platform/services.h"
#include "platform/trace.h"
#include "window.h"

namespace platform::gtk {

namespace {

// An empty title leaves the window title alone and an empty kind means information. The cancel
// label stays empty for message boxes unless the page gives one.
struct BoxText {
  std::string message, title, kind, ok_label, cancel_label;
};

// A missing or unknown kind falls back to information instead of failing the call.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Only "message" is required, and the first argument that cannot be read ends the call with its
// error. A label given as "" counts as absent: okLabel "" in dialog.ask becomes "Yes". A null
// `cancel_default` means there is no second button to name.
Result<BoxText> read_box(const Json& args, const char* ok_default, const char* cancel_default) {
  BoxText text;
  auto message = string_arg(args, "message");
  if (!message) return message.error();
  text.message = *message;
  const std::pair<const char*, std::string*> optional[] = {{"title", &text.title},
                                                           {"kind", &text.kind},
                                                           {"okLabel", &text.ok_label},
                                                           {"cancelLabel", &text.cancel_label}};
  for (const auto& [name, target] : optional) {
    auto value = optional_string_arg(args, name);
    if (!value) return value.error();
    *target = value->value_or("");
  }
  if (text.ok_label.empty()) text.ok_label = ok_default;
  if (text.cancel_label.empty() && cancel_default != nullptr) text.cancel_label = cancel_default;
  return text;
}

// One open box: answered once, by a button or (with the default) when it goes away.
struct OpenBox {
  // Allocated in show_box and freed in on_box_destroyed. `if_dismissed` also tells the kinds
  // apart: false for a question, null for a message.
  Responder respond;
  Json if_dismissed;
  bool answered = false;
  void answer(Json value) {
    if (answered) return;
    // Set before responding, so a nested call cannot answer twice.
    answered = true;
    respond(std::move(value));
  }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* box = static_cast<OpenBox*>(data);
  // For a question only the accept button gives true; the cancel button, Escape and closing the
  // box give false.
  if (box->if_dismissed.is_boolean())
    box->answer(response == GTK_RESPONSE_ACCEPT);
  else
    box->answer(nullptr);
  // Runs on_box_destroyed, which deletes `box`, so `box` must not be used after this. Its second
  // answer is dropped by the `answered` flag.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached without a response, when the parent window is destroyed and takes the box with it;
// the caller then gets the default.
void on_box_destroyed(GtkWidget*, gpointer data) {
  auto* box = static_cast<OpenBox*>(data);
  box->answer(box->if_dismissed);
  delete box;
}

void show_box(App& app, const CommandRequest& request, const Responder& respond, const BoxText& text,
              bool question) {
  WebWindow* parent = as_web_window(app.window(request.caller.label));
  // The text goes through "%s" so that a percent sign in a page's message is not read as a format.
  // Without a calling window the box opens without a parent.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent ? parent->gtk_window() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                             message_type(text.kind), GTK_BUTTONS_NONE, "%s", text.message.c_str());
  if (!text.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  if (question) gtk_dialog_add_button(GTK_DIALOG(dialog), text.cancel_label.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Holds its own copy of the responder, because this function returns long before the user
  // answers.
  auto* box = new OpenBox{respond, question ? Json(false) : Json(nullptr)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), box);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_box_destroyed), box);
  gtk_window_present(GTK_WINDOW(dialog));
  trace(std::string(question ? "dialog.question " : "dialog.message ") + request.caller.label + " " + text.title);
}

OperationHandler question(const char* ok_default, const char* cancel_default) {
  // Captures the two pointers, not the text, so the labels have to outlive the handler; string
  // literals do.
  return [=](App& app, const CommandRequest& request, const Responder& respond) {
    auto text = read_box(request.args, ok_default, cancel_default);
    if (!text) return respond(text.error());
    show_box(app, request, respond, *text, true);
  };
}

void message(App& app, const CommandRequest& request, const Responder& respond) {
  auto text = read_box(request.args, "Ok", nullptr);
  if (!text) return respond(text.error());
  show_box(app, request, respond, *text, false);
}

class DialogService final : public Service {
 public:
  std::string name() const override { return "dialog"; }
  Status start(App&) override { return {}; }
  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    // Ask and confirm differ only in their default labels.
    add("dialog.ask", question("Yes", "No"));
    add("dialog.confirm", question("Ok", "Cancel"));
    add("dialog.message", message);
  }
};

}  // namespace

}  // namespace platform::gtk

namespace platform {

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<gtk::DialogService>(); }

}  // namespace platform
