// Native message boxes.
//
// ask/confirm(message, options) resolve true when the first (confirming) button was
// pressed; message(message, options) resolves when the box is closed. `options` is either
// the title text or {title, kind: "info" | "warning" | "error", okLabel, cancelLabel}.

import { invoke } from './core.js';

function boxArgs(message, options, withCancel) {
  if (typeof message !== 'string') {
    throw new TypeError('dialog: the message must be a string');
  }
  const opts = typeof options === 'string' ? { title: options } : options || {};
  const args = { message, title: opts.title, kind: opts.kind, okLabel: opts.okLabel };
  if (withCancel) args.cancelLabel = opts.cancelLabel;
  for (const key of Object.keys(args)) {
    if (args[key] === undefined) delete args[key];
  }
  return args;
}

function call(op, message, options, withCancel) {
  let args;
  try {
    args = boxArgs(message, options, withCancel);
  } catch (err) {
    return Promise.reject(err);
  }
  return invoke(op, args);
}

export const ask = (message, options) => call('dialog.ask', message, options, true);
export const confirm = (message, options) => call('dialog.confirm', message, options, true);
export const message = (text, options) => call('dialog.message', text, options, false);
