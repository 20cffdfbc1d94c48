/*
 * Plays a system tray on an X connection and thread of its own, so a test can see whether an icon
 * docks and is shown. The thread claims the tray selection, announces itself, then loops over X
 * events: a dock request moves the icon into the panel, a change of its _XEMBED_INFO shows or
 * hides it, and its destruction or departure drops it. The test's thread reads the outcome through
 * the mutex in State, and the atomic stop flag ends the loop.
 */
#include "integration/xembed_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <map>
#include <string>

namespace itest {

namespace {

constexpr long kRequestDock = 0;          // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;       // XEMBED_EMBEDDED_NOTIFY
constexpr unsigned long kXembedMapped = 1;  // XEMBED_MAPPED in _XEMBED_INFO's flags

}  // namespace

struct XembedTray::State {
  // Guards ready, failed, requests and icons, which the tray thread writes and the test's thread
  // reads. The panel and the atoms stay on the tray thread and need no lock.
  std::mutex mu;
  bool ready = false;
  bool failed = false;
  int requests = 0;
  std::map<Window, bool> icons;  // docked icon -> shown

  Display* display = nullptr;
  Window panel = 0;
  Atom opcode = 0, xembed = 0, xembed_info = 0;
};

// The thread starts in the body, once state_ and stop_ exist, because run() uses both.
XembedTray::XembedTray() : state_(std::make_unique<State>()) { thread_ = std::thread([this] { run(); }); }

XembedTray::~XembedTray() {
  stop_ = true;
  thread_.join();
}

bool XembedTray::ready(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A failure ends the wait early. With a limit of zero the loop body never runs, so the answer is
  // false whatever the state.
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->ready) return true;
      if (state_->failed) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int XembedTray::shown_icons() {
  std::lock_guard<std::mutex> lock(state_->mu);
  int n = 0;
  for (const auto& [icon, shown] : state_->icons) n += shown ? 1 : 0;
  return n;
}

int XembedTray::dock_requests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

namespace {

// The icon's XEmbed flags: whether it wants to be mapped (absent: it does).
bool wants_mapping(Display* d, Window icon, Atom info) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool mapped = true;
  if (XGetWindowProperty(d, icon, info, 0, 2, False, info, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands back format 32 data as an array of unsigned long, even where a long has 64 bits,
    // hence the cast. Item 1 holds the flags; a shorter property leaves the default, shown.
    if (format == 32 && count >= 2) mapped = (reinterpret_cast<unsigned long*>(data)[1] & kXembedMapped) != 0;
    XFree(data);
  }
  return mapped;
}

}  // namespace

void XembedTray::run() {
  State& s = *state_;
  // An icon may go away while it is docked: its errors are not the test's.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.failed = true;
    return;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  s.opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  s.xembed = XInternAtom(d, "_XEMBED", False);
  s.xembed_info = XInternAtom(d, "_XEMBED_INFO", False);

  // The panel: an unmanaged window on screen that holds the icons.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  s.panel = XCreateWindow(d, root, 0, 0, 240, 32, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect, &attrs);
  XMapWindow(d, s.panel);
  XSetSelectionOwner(d, selection, s.panel, CurrentTime);
  // XSetSelectionOwner does not tell whether the claim held, so the owner is read back.
  const bool owner = XGetSelectionOwner(d, selection) == s.panel;
  if (owner) {
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = root;
    manager.message_type = XInternAtom(d, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = static_cast<long>(selection);
    manager.data.l[2] = static_cast<long>(s.panel);
    XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
  }
  XFlush(d);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.ready = owner;
    s.failed = !owner;
  }

  auto show = [&](Window icon, bool shown) {
    if (shown)
      XMapRaised(d, icon);
    else
      XUnmapWindow(d, icon);
    std::lock_guard<std::mutex> lock(s.mu);
    s.icons[icon] = shown;
  };

  int slots = 0;
  while (owner && !stop_) {
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Events already read into Xlib's queue would not wake poll, so the queue is asked first. The
    // 50 ms timeout lets an idle loop notice stop_.
    if (XPending(d) == 0) {
      poll(&fd, 1, 50);
      if (XPending(d) == 0) continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ClientMessage && event.xclient.message_type == s.opcode &&
        event.xclient.data.l[1] == kRequestDock) {
      const Window icon = static_cast<Window>(event.xclient.data.l[2]);
      {
        std::lock_guard<std::mutex> lock(s.mu);
        // Counts requests, not icons: one icon asking twice adds two here but has one entry in
        // icons.
        ++s.requests;
      }
      XSelectInput(d, icon, StructureNotifyMask | PropertyChangeMask);
      // Nine slots, 26 pixels apart: the first icon lands at x = 2, the ninth at 210, and the
      // tenth at 2 again.
      XReparentWindow(d, icon, s.panel, 2 + 26 * (slots++ % 9), 2);
      XClientMessageEvent notify{};
      notify.type = ClientMessage;
      notify.window = icon;
      notify.message_type = s.xembed;
      notify.format = 32;
      notify.data.l[0] = CurrentTime;
      notify.data.l[1] = kEmbeddedNotify;
      notify.data.l[3] = static_cast<long>(s.panel);
      notify.data.l[4] = 0;
      XSendEvent(d, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
      show(icon, wants_mapping(d, icon, s.xembed_info));
    } else if (event.type == PropertyNotify && event.xproperty.atom == s.xembed_info) {
      bool known = false;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        known = s.icons.count(event.xproperty.window) != 0;
      }
      if (known) show(event.xproperty.window, wants_mapping(d, event.xproperty.window, s.xembed_info));
    } else if (event.type == DestroyNotify) {
      std::lock_guard<std::mutex> lock(s.mu);
      s.icons.erase(event.xdestroywindow.window);
    } else if (event.type == ReparentNotify && event.xreparent.parent != s.panel) {
      // Docking causes a ReparentNotify as well, but with the panel as parent, which the condition
      // above leaves alone.
      std::lock_guard<std::mutex> lock(s.mu);
      s.icons.erase(event.xreparent.window);
    }
    XFlush(d);
  }
  XDestroyWindow(d, s.panel);
  XCloseDisplay(d);
}

}  // namespace itest
