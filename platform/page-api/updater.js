// Program updates.
//
//   const update = await check();          // null when the program is up to date
//   if (update) await update.downloadAndInstall((e) => …);
//
// Progress arrives as {event: "Started", data: {contentLength}} (contentLength null when
// unknown), then {event: "Progress", data: {chunkLength}} per chunk, then
// {event: "Finished"}. Each download listens to an event name of its own, which it passes
// to the platform as `progressEvent`.

import { invoke } from './core.js';
import { listen } from './event.js';

let sequence = 0;

function randomTag() {
  const bytes = new Uint8Array(6);
  if (globalThis.crypto && typeof globalThis.crypto.getRandomValues === 'function') {
    globalThis.crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function progressEventName() {
  sequence += 1;
  return `updater-progress-${sequence}-${randomTag()}`;
}

async function withProgress(op, rid, onEvent) {
  if (onEvent !== undefined && typeof onEvent !== 'function') {
    throw new TypeError('the progress handler must be a function');
  }
  const progressEvent = progressEventName();
  const unlisten = await listen(progressEvent, (evt) => {
    if (evt.source === null && onEvent) onEvent(evt.payload);
  });
  try {
    return await invoke(op, { rid, progressEvent });
  } finally {
    try {
      await unlisten();
    } catch {
      // The page may already be going away (the installer ends the process).
    }
  }
}

export class Update {
  constructor(record) {
    this.rid = record.rid;
    this.version = record.version;
    this.currentVersion = record.currentVersion;
    this.date = record.date;
    this.body = record.body;
    // false: the system's package manager installed this copy and updates it.
    this.installable = record.installable !== false;
  }

  download(onEvent) {
    return withProgress('updater.download', this.rid, onEvent);
  }

  install() {
    return invoke('updater.install', { rid: this.rid });
  }

  downloadAndInstall(onEvent) {
    return withProgress('updater.download_and_install', this.rid, onEvent);
  }
}

export async function check() {
  const record = await invoke('updater.check');
  return record ? new Update(record) : null;
}
