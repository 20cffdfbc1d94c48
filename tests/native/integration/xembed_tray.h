// A system tray of the old kind on the test's display: it owns the tray selection of
// the default screen, announces itself as the tray manager, docks the icons that ask
// for it (XEmbed) and shows or hides each as the icon's own XEmbed flags say, as a
// desktop panel does. Made and driven on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace itest {

class XembedTray {
 public:
  XembedTray();
  ~XembedTray();
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

  // The tray owns the selection and has announced itself.
  bool ready(std::chrono::seconds limit);
  // How many icons are docked and shown now.
  int shown_icons();
  // How many icons ever asked to be docked.
  int dock_requests();

 private:
  struct State;
  void run();

  std::unique_ptr<State> state_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace itest
