// The dialog service: boxes over the calling window, answered without blocking.
#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include "gui_harness.h"
#include "platform/services.h"

namespace gtk_test {
namespace {

// The open message box, if any.
GtkDialog* open_box() {
  // The caller owns the list but not the windows in it, so the list alone is freed.
  GList* toplevels = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_DIALOG(l->data);
  }
  g_list_free(toplevels);
  return found;
}

// The labels of the confirming (first) button and of the cancelling one, if any.
std::vector<std::string> button_labels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  // Asking for ACCEPT first fixes the order of the labels, whatever the layout of the box. A box
  // with a single button gives null for the other response and so one label.
  for (int response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_REJECT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button != nullptr) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  return labels;
}

class DialogTest : public GuiTest {};

TEST_F(DialogTest, BoxesAnswerWithTheButtonPressed) {
  set_classes({"dialog.ask", "dialog.confirm", "dialog.message"}, {});
  // Each call is awaited before the next, so one box is open at a time and the third box belongs
  // to the third call. The last call has no message and must fail without opening a box.
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      const call = (op, args) => settle(window.__NEMLA__.invoke(op, args));
      await report("confirm", await call("dialog.confirm", { message: "Proceed?", title: "T", okLabel: "Go", cancelLabel: "Stop" }));
      await report("ask", await call("dialog.ask", { message: "Update now?", kind: "info" }));
      await report("message", await call("dialog.message", { message: "Done", kind: "error" }));
      await report("no_message", await call("dialog.message", { kind: "info" }));
    })();
  )JS"));
  exit_when_reported({"no_message"});

  // The "user": first box pressed on its first button, second on its second,
  // the third closed with the window manager.
  std::vector<std::vector<std::string>> seen;
  struct Clicker {
    std::vector<std::vector<std::string>>* seen;
    guint id = 0;
  } clicker{&seen};
  // Looks for a box every 50 ms on the same loop that serves the page. Each tick that finds one
  // counts it as new, so a box must be gone by the next tick after its answer, or it would be
  // counted twice.
  clicker.id = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Clicker*>(data);
        GtkDialog* box = open_box();
        if (box == nullptr) return G_SOURCE_CONTINUE;
        c->seen->push_back(button_labels(box));
        const std::size_t n = c->seen->size();
        if (n == 1)
          gtk_dialog_response(box, GTK_RESPONSE_ACCEPT);
        else if (n == 2)
          gtk_dialog_response(box, GTK_RESPONSE_REJECT);
        else
          gtk_widget_destroy(GTK_WIDGET(box));
        // After the third box the timer removes itself.
        return n < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &clicker);
  std::vector<std::unique_ptr<platform::Service>> services;
  services.push_back(platform::make_dialog_service());

  auto code = run({}, std::move(services));
  // Needed when fewer boxes came: the timer would go on with pointers to local variables of this
  // test. After three it is already gone, and GLib complains about removing a source twice.
  if (seen.size() < 3) g_source_remove(clicker.id);

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_EQ(seen.size(), 3u);
  // The first box shows the labels the page passed in; the other two show the defaults, with just
  // one button for a plain message.
  EXPECT_EQ(seen[0], (std::vector<std::string>{"Go", "Stop"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(seen[2], (std::vector<std::string>{"Ok"}));
  EXPECT_EQ(value("confirm"), (Json{{"ok", true}, {"value", true}}));
  // Pressing the second button is an answer, not a failure: the call succeeds with false.
  EXPECT_EQ(value("ask"), (Json{{"ok", true}, {"value", false}}));
  // The box was destroyed without a button press, and the page's call must still be completed,
  // here with null.
  EXPECT_EQ(value("message"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(value("no_message")["ok"], false);
}

}  // namespace
}  // namespace gtk_test
