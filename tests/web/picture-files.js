// Chosen files for the avatar tests: a picture's first bytes are those of its format, so the
// content check takes it; `disguised` gives a text file that only claims a picture's type.

const HEADS = {
  'image/png': [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
  'image/jpeg': [0xff, 0xd8, 0xff, 0xe0],
  'image/gif': [...'GIF89a'].map((c) => c.charCodeAt(0)),
  'image/webp': [...'RIFF\0\0\0\0WEBP'].map((c) => c.charCodeAt(0)),
};

/** A file of `size` bytes (at least its format's first bytes) declared as `type`, beginning like a picture of that type. */
export function pictureFile(type, size, name = 'picture') {
  const head = HEADS[type] || [];
  const bytes = new Uint8Array(Math.max(size, head.length));
  bytes.set(head);
  return new File([bytes], name, { type });
}

/** A text file declared as `type`. */
export function disguisedFile(type, name = 'notes.png') {
  return new File(['just some text, no picture'], name, { type });
}
