// Navigation: remote pages never open in our web views; new windows and
// modified link clicks go to the opener operation.
#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include "gui_harness.h"
#include "page_address.h"
#include "window.h"

namespace gtk_test {
namespace {

using platform::gtk::judge_navigation;
using platform::gtk::NavigationRequest;
using platform::gtk::NavigationVerdict;

// Checks where web views may navigate, first by putting single requests to judge_navigation, then
// by running a real page that tries to leave the local origin by script and by click. In the
// second test the page reports "ready", on_report_ answers with toolkit clicks, and the
// opener.open_url handler records each address it is given. The third recorded address makes the
// page report once more, which ends the run. The handler holds references to locals of the test
// body, which stay valid because run() returns only after the application has exited.
struct NavCase {
  const char* url;
  bool new_window;
  bool modifier;
  NavigationVerdict verdict;
};

// A blob address counts by the origin inside it, so the same id is followed for the local origin
// and ignored for a remote one. A modifier leaves a local page as Follow but turns https, mailto
// and tel links into OpenExternally, while ftp stays ignored. A new window is never followed, not
// even for a local page.
TEST(JudgeNavigation, Table) {
  const NavCase cases[] = {
      {"nemla-app://localhost/index.html", false, false, NavigationVerdict::Follow},
      {"nemla-app://localhost/notification.html?x=1#y", false, false, NavigationVerdict::Follow},
      {"nemla-app://localhost/index.html", false, true, NavigationVerdict::Follow},
      {"about:blank", false, false, NavigationVerdict::Follow},
      {"about:srcdoc", false, false, NavigationVerdict::Follow},
      {"blob:nemla-app://localhost/5e1d", false, false, NavigationVerdict::Follow},
      {"blob:https://remote.example/5e1d", false, false, NavigationVerdict::Ignore},
      {"https://remote.example/", false, false, NavigationVerdict::Ignore},
      {"http://127.0.0.1:8080/", false, false, NavigationVerdict::Ignore},
      {"nemla-app://evil.example/index.html", false, false, NavigationVerdict::Ignore},
      {"file:///etc/passwd", false, false, NavigationVerdict::Ignore},
      {"mailto:a@b.example", false, false, NavigationVerdict::Ignore},
      {"https://remote.example/", false, true, NavigationVerdict::OpenExternally},
      {"MAILTO:a@b.example", false, true, NavigationVerdict::OpenExternally},
      {"tel:+4930123", false, true, NavigationVerdict::OpenExternally},
      {"ftp://files.example/", false, true, NavigationVerdict::Ignore},
      {"https://remote.example/", true, false, NavigationVerdict::OpenExternally},
      {"http://remote.example/", true, false, NavigationVerdict::OpenExternally},
      {"javascript:alert(1)", true, false, NavigationVerdict::Ignore},
      {"file:///tmp/x", true, false, NavigationVerdict::Ignore},
      {"nemla-app://localhost/index.html", true, false, NavigationVerdict::Ignore},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(NavigationRequest{c.url, c.new_window, c.modifier}), c.verdict)
        << c.url << " new_window=" << c.new_window << " modifier=" << c.modifier;
  }
}

// A click delivered through the toolkit, as the user's: pages see a user gesture.
void click_at(GtkWidget* view, double x, double y, guint modifiers) {
  // The view must already be realized, since a widget has no GdkWindow before that. x and y are
  // relative to this window.
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  // The pointer moves to the spot before the button goes down and up, the order of events in a
  // real click.
  const GdkEventType types[] = {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE};
  for (GdkEventType type : types) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.x = x;
      event->motion.y = y;
      event->motion.state = modifiers;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      // The state field describes the moment just before the event, so button 1 counts as held on
      // release but not on press. A Ctrl+click therefore has GDK_CONTROL_MASK on press and
      // GDK_CONTROL_MASK | GDK_BUTTON1_MASK on release.
      event->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
    }
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
}

class NavigationTest : public GuiTest {};

TEST_F(NavigationTest, RemotePagesStayOutAndNewWindowsGoToTheOpener) {
  // No operation is granted to the page, and its script never invokes the opener. The recorded
  // calls thus come from navigations and new windows being handed over.
  set_classes({}, {});
  const std::string style = "position:fixed;left:0;width:200px;height:40px;display:block;margin:0";
  // The script first tries to leave without a user gesture: by assigning location, by a scripted
  // link click and by window.open. None of these three addresses may show up in opened. The
  // elements are 40 pixels high at tops 0, 50, 100, 150 and 200, so a click at top + 20 hits the
  // middle of one.
  assets_.add("/index.html",
              test_page(R"JS(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    (async () => {
      location.href = "https://remote.invalid/replaced";
      await wait(200);
      document.getElementById("plain").click();
      await wait(200);
      window.open("https://opened.invalid/without-a-click");
      await report("ready", location.href);
    })();
  )JS",
                        "<a id=plain href='https://remote.invalid/plain-link' style='" + style +
                            ";top:200px'>plain</a>"
                            "<a href='https://opened.invalid/target-blank' target=_blank style='" +
                            style +
                            ";top:0'>blank</a>"
                            "<button onclick=\"window.open('https://opened.invalid/window-open')\" style='" +
                            style +
                            ";top:50px'>open</button>"
                            "<a href='mailto:someone@opened.invalid' style='" +
                            style +
                            ";top:100px'>ctrl</a>"
                            "<button onclick=\"window.open('file:///etc/passwd')\" style='" +
                            style + ";top:150px'>file</button>"));
  std::vector<std::pair<std::string, std::string>> opened;  // url, caller
  std::map<std::string, platform::OperationHandler> ops;
  ops["opener.open_url"] = [&](App& app, const platform::CommandRequest& request,
                               const platform::Responder& respond) {
    // The suffix puts caller.local_page into the compared string, so the final check covers it
    // too.
    opened.emplace_back(request.args.value("url", ""),
                        request.caller.label + (request.caller.local_page ? " local" : ""));
    respond(Json(nullptr));
    // Four clicks should give three calls, because the file address must not arrive. With fewer
    // than three, "still_here" is never reported and the time-out ends the run with code 99.
    if (opened.size() == 3) {
      // After the last click, one more round through the page proves it is still there.
      app.window("main")->eval("report('still_here', location.href)");
    }
  };
  on_report_ = [&](App& app, const Report& r) {
    if (r.name == "ready") {
      GtkWidget* view = GTK_WIDGET(platform::gtk::as_web_window(app.window("main"))->web_view());
      click_at(view, 20, 20, 0);                  // target=_blank
      click_at(view, 20, 70, 0);                  // window.open from a click
      // This click goes out before the mail link, so a wrongly opened file address would take one
      // of the three places and break the comparison below.
      click_at(view, 20, 170, 0);                 // window.open of a file address
      click_at(view, 20, 120, GDK_CONTROL_MASK);  // Ctrl+click on a mail link
    } else if (r.name == "still_here") {
      app.exit(0);
    }
  };
  std::vector<std::unique_ptr<platform::Service>> services;
  services.push_back(std::make_unique<ProbeService>("opener", "", ops));

  auto code = run({}, std::move(services));

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_EQ(*code, 0) << reports_text();
  EXPECT_EQ(value("ready"), "nemla-app://localhost/index.html");
  EXPECT_EQ(value("still_here"), "nemla-app://localhost/index.html");
  // The prefix "http" also matches https, so this covers both kinds of remote page.
  for (const auto& line : trace_lines())
    EXPECT_EQ(line.find("page.load main http"), std::string::npos) << line;
  // The set makes the comparison independent of the order in which the calls arrived.
  std::set<std::pair<std::string, std::string>> got(opened.begin(), opened.end());
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                     {"https://opened.invalid/target-blank", "main local"},
                     {"https://opened.invalid/window-open", "main local"},
                     {"mailto:someone@opened.invalid", "main local"}}));
  // A set hides repeats, so the count is what shows that no click opened its address twice.
  EXPECT_EQ(opened.size(), 3u);
}

}  // namespace
}  // namespace gtk_test
