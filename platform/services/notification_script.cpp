// The page's window.Notification, replaced by a class that shows system
// notifications through the notification service's operations.
#include "notification.h"

namespace platform::notification {

// The script leaves window.Notification alone when the __NEMLA__ bridge is absent. Otherwise the
// constructor invokes notification.notify straight away, whatever the permission, and fires show
// or error when the answer comes. That is later than the constructor's return, so handlers set
// right after it are in time. The permission starts as 'default', and the probe at load can only
// raise it to 'granted'; requestPermission sets it either way and treats a failed call as
// 'denied'.
std::string page_script() {
  // In the script, fire calls the on-handler first and catches what it throws, so listeners still
  // get the event. Body and icon are turned into strings, null becoming empty, since read_notice
  // refuses other types.
  return R"JS((() => {
  const api = window.__NEMLA__;
  if (!api || typeof api.invoke !== 'function') return;
  let permission = 'default';
  const fire = (target, type) => {
    const event = new Event(type);
    const handler = target['on' + type];
    if (typeof handler === 'function') {
      try { handler.call(target, event); } catch (e) { console.error(e); }
    }
    target.dispatchEvent(event);
  };
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      const o = options || {};
      this.title = String(title);
      this.body = o.body == null ? '' : String(o.body);
      this.icon = o.icon == null ? '' : String(o.icon);
      this.tag = o.tag == null ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      const args = { title: this.title, body: this.body };
      if (this.icon) args.icon = this.icon;
      api.invoke('notification.notify', args).then(() => fire(this, 'show'), () => fire(this, 'error'));
    }
    close() {}
    static get permission() {
      return permission;
    }
    static requestPermission(callback) {
      return api
        .invoke('notification.request_permission')
        .then((answer) => (answer === 'granted' ? 'granted' : 'denied'), () => 'denied')
        .then((answer) => {
          permission = answer;
          if (typeof callback === 'function') callback(answer);
          return answer;
        });
    }
  }
  api.invoke('notification.is_permission_granted').then((granted) => {
    if (granted === true) permission = 'granted';
  }, () => {});
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();
)JS";
}

}  // namespace platform::notification
