// x-dialog: what every dialog and menu of the console does for the keyboard (and x-autofocus,
// below, for a screen whose first field takes focus when it is shown).
//
//   <div role="dialog" aria-modal="true" aria-labelledby="…" x-dialog="showSomething"
//        @dialog-cancel="closeSomething()"> … </div>
//
// The expression says whether the dialog is open. When it opens, focus moves into it: to its
// first field (a text field, choice or text area), in a menu or list box to its first entry,
// else to the dialog itself. While it is open, Tab and Shift+Tab go round its own controls
// and never reach the page behind it. Escape sends "dialog-cancel" to the dialog, which the
// template answers the way its Cancel button does. When it closes, focus goes back to the
// control that had it when the dialog opened, unless the operator has meanwhile put it
// somewhere else outside the dialog.

const TABBABLE = [
  'a[href]',
  'button',
  'input',
  'select',
  'textarea',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');
const FIELD = 'input:not([type="hidden"]):not([type="checkbox"]):not([type="radio"]):not([type="file"]), select, textarea';
const ENTRY = '[role="menuitem"], [role="option"], [role="menuitemradio"], [role="menuitemcheckbox"]';

/** Whether an element is drawn (not hidden by itself or by an ancestor). */
function shown(el) {
  if (typeof el.checkVisibility === 'function') return el.checkVisibility({ visibilityProperty: true });
  return el.getClientRects().length > 0;
}

/** The controls inside `root` that Tab reaches, in document order. */
export function tabbables(root) {
  return [...root.querySelectorAll(TABBABLE)].filter(
    (el) => !el.disabled && el.tabIndex >= 0 && el.getAttribute('tabindex') !== '-1' && shown(el),
  );
}

/** Where focus goes when `root` opens: its first field, a menu's first entry, else `root`. */
export function initialFocus(root) {
  const field = [...root.querySelectorAll(FIELD)].find((el) => !el.disabled && shown(el));
  if (field) return field;
  const entry = [...root.querySelectorAll(ENTRY)].find((el) => !el.disabled && el.tabIndex >= 0 && shown(el));
  if (entry) return entry;
  if (!root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  return root;
}

/**
 * The keyboard inside an open dialog `root`: Escape asks it to cancel, Tab and Shift+Tab
 * wrap round its controls. Returns true when the key was handled.
 */
export function handleDialogKey(event, root) {
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    root.dispatchEvent(new CustomEvent('dialog-cancel', { bubbles: false }));
    return true;
  }
  if (event.key !== 'Tab') return false;
  const items = tabbables(root);
  if (items.length === 0) {
    event.preventDefault();
    return true;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const at = root.ownerDocument.activeElement;
  const inside = root.contains(at) && items.includes(at);
  if (event.shiftKey && (!inside || at === first)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (!inside || at === last)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}

/** Gives focus back to `opener` when focus is lost or still inside the closed dialog. */
export function restoreFocus(root, opener) {
  const doc = root.ownerDocument;
  const at = doc.activeElement;
  const lost = !at || at === doc.body || root.contains(at);
  if (lost && opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
}

/**
 * x-autofocus="expression": the element takes focus each time the expression becomes true
 * (a screen that is shown again, not only when it is built).
 */
function autofocus(Alpine) {
  Alpine.directive('autofocus', (el, { expression }, { effect, evaluateLater }) => {
    const wanted = evaluateLater(expression);
    let was = false;
    let turn = 0;
    // The screen may be drawn some frames after the expression turned true (a busy page, a
    // screen built when first shown), and a hidden element takes no focus: focus goes in
    // once the element is on screen.
    const focusWhenShown = (mine, framesLeft) => {
      if (mine !== turn || !was) return;
      if (el.isConnected && el.getClientRects().length > 0) el.focus();
      else if (framesLeft > 0) requestAnimationFrame(() => focusWhenShown(mine, framesLeft - 1));
    };
    effect(() =>
      wanted((value) => {
        const now = Boolean(value);
        const rising = now && !was;
        was = now;
        if (rising) {
          const mine = ++turn;
          Alpine.nextTick(() => focusWhenShown(mine, 120));
        }
      }),
    );
  });
}

export function dialogs(Alpine) {
  autofocus(Alpine);
  Alpine.directive('dialog', (el, { expression }, { effect, evaluateLater, cleanup }) => {
    const isOpen = evaluateLater(expression);
    let open = false;
    let opener = null;
    const onKey = (event) => {
      if (open) handleDialogKey(event, el);
    };
    el.addEventListener('keydown', onKey);

    effect(() =>
      isOpen((value) => {
        const now = Boolean(value);
        if (now === open) return;
        open = now;
        if (now) {
          const at = el.ownerDocument.activeElement;
          opener = at && at !== el.ownerDocument.body && !el.contains(at) ? at : null;
          // Once x-show has drawn the dialog.
          Alpine.nextTick(() => {
            if (open) initialFocus(el).focus();
          });
        } else {
          const back = opener;
          opener = null;
          Alpine.nextTick(() => restoreFocus(el, back));
        }
      }),
    );

    cleanup(() => el.removeEventListener('keydown', onKey));
  });
}
