// Link clicks that would open a new window, or that ask for one with Ctrl or
// Shift, go to the system's default handler instead of the web view.
#include "opener.h"

namespace platform::opener {

std::string link_interception_script() {
  return R"JS((() => {
  const api = window.__NEMLA__;
  if (!api || typeof api.invoke !== 'function') return;
  const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  const linkOf = (event) => {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (const node of path) {
      if (node instanceof HTMLAnchorElement && node.hasAttribute('href')) return node;
    }
    return null;
  };
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = linkOf(event);
    if (!link) return;
    const newWindow = link.target.toLowerCase() === '_blank';
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), document.baseURI);
    } catch (e) {
      return;
    }
    if (!OPENABLE.has(url.protocol)) return;
    event.preventDefault();
    api.invoke('opener.open_url', { url: url.href }).catch(() => {});
  }, true);
})();
)JS";
}

}  // namespace platform::opener
