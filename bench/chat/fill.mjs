// Fills the stand-in service (test mode) through its control interface: `chats` open chats
// of the demo operator on the demo site, one of them with a history of `messages` entries
// of every kind the pane draws (visitor, operator, bot, note, system lines, page views,
// pictures, translated texts, links, several lines). The long chat is made last, so it is
// the newest of the list.
import { deflateSync } from 'node:zlib';

export const SITE_ID = 1;
export const LAST_TEXT = 'The last message of the long chat';
const PARALLEL = 16;

// CRC-32 of PNG chunks.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A data address of a plain PNG picture of the given size (a photo a visitor sent). */
export function pictureDataAddress(width = 160, height = 90) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([40 + (x % 200), 120, 200], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

const WORDS = 'order parcel delivery size colour refund address invoice courier tomorrow weekend discount'.split(' ');

function sentence(i, words) {
  return Array.from({ length: words }, (_, k) => WORDS[(i * 7 + k * 3) % WORDS.length]).join(' ');
}

/** The i-th entry of the long history, as the control interface takes it. */
export function historyEntry(i, picture) {
  switch (i % 12) {
    case 0:
    case 1:
    case 4:
      return { role: 'visitor', content: `${i}: ${sentence(i, 4 + (i % 9))}?` };
    case 2:
      return { role: 'visitor', content: `${i}: see https://shop.example/items/${i}?ref=chat&page=2\nand ${sentence(i, 5)}` };
    case 3:
    case 6:
      return { role: 'operator', operator_name: 'Dana Demo', content: `${i}: ${sentence(i, 6 + (i % 11))}.` };
    case 5:
      return { role: 'visitor', content: `${i}: Wo ist mein Paket?`, content_translated: `${i}: Where is my parcel?` };
    case 7:
      return { role: 'assistant', content: `${i}: ${sentence(i, 12)}, ${sentence(i + 1, 10)}.` };
    case 8:
      return { role: 'note', content: `${i}: check ${sentence(i, 3)}` };
    case 9:
      return { role: 'system', content: `🔗 Prices ${i} — https://shop.example/prices/${i}` };
    case 10:
      return i % 48 === 10
        ? { role: 'visitor', msg_type: 'image', image_url: picture }
        : { role: 'system', content: `${i}: Chat accepted by Dana Demo` };
    default:
      return { role: 'operator', operator_name: 'Dana Demo', content: `${i}: ${sentence(i, 2)}` };
  }
}

async function call(base, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  const reply = await res.json();
  if (!reply || reply.success !== true) throw new Error(`${method} ${path}: ${JSON.stringify(reply)}`);
  return reply;
}

async function inBatches(count, make) {
  const results = new Array(count);
  for (let start = 0; start < count; start += PARALLEL) {
    const batch = [];
    for (let i = start; i < Math.min(count, start + PARALLEL); i++) batch.push(make(i).then((r) => (results[i] = r)));
    await Promise.all(batch);
  }
  return results;
}

/**
 * Makes the chats and the long history; resolves to {openId, lastText, chatCount}.
 * `operatorId`: the demo operator, who is given every chat.
 */
export async function fillService(serviceUrl, { chats, messages, operatorId }) {
  const control = (path, body) => call(serviceUrl, 'POST', `/__control/${path}`, body);
  const open = (i, content) =>
    control('conversations', {
      site_id: SITE_ID,
      mode: 'operator',
      operator_id: operatorId,
      visitor_name: `Visitor ${i}`,
      content,
    }).then((r) => r.conversation.id);
  await inBatches(chats - 1, (i) => open(i, `Hello from chat ${i}: ${sentence(i, 5)}`));
  const openId = await open(chats - 1, 'Hello, this is the long chat');
  const picture = pictureDataAddress();
  // The opening message counts as the first entry; the last one is a known visitor text.
  // One after the other: the history keeps the order it is written in.
  for (let i = 1; i < messages - 1; i++) {
    await control(`conversations/${openId}/messages`, historyEntry(i, picture));
  }
  await control(`conversations/${openId}/messages`, { role: 'visitor', content: LAST_TEXT });
  return { openId, lastText: LAST_TEXT };
}
