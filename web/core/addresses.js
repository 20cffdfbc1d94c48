// Checks of addresses and files that come from visitors or the service before the page
// shows them, opens them or uploads them: picture addresses, web addresses opened in the
// default browser, country codes that become a flag's address, and picture files.

/** The picture types the console sends: what the chooser offers and what a paste may carry. */
export const PICTURE_TYPES = Object.freeze(['image/jpeg', 'image/png', 'image/gif', 'image/webp']);

const WEB_ADDRESS = /^https?:\/\/[^\s]/i;
const PICTURE_DATA_ADDRESS = /^data:image\/(?:png|jpeg|gif|webp)[;,]/i;
const COUNTRY_CODE = /^[A-Za-z]{2}$/;

/** The address when it is an http or https address, else null. */
export function webAddress(url) {
  return typeof url === 'string' && WEB_ADDRESS.test(url) ? url : null;
}

/**
 * The address of a picture the page may show: an http or https address, or a data address
 * of a PNG, JPEG, GIF or WebP picture. Anything else (other schemes, SVG, script
 * addresses) gives "".
 */
export function pictureAddress(url) {
  if (typeof url !== 'string') return '';
  return WEB_ADDRESS.test(url) || PICTURE_DATA_ADDRESS.test(url) ? url : '';
}

/** The country code in lower case when it is two letters, else "". */
export function countryCode(code) {
  return typeof code === 'string' && COUNTRY_CODE.test(code) ? code.toLowerCase() : '';
}

/** Whether a file (or clipboard item) is a picture of one of the types the console sends. */
export function isSendablePicture(file) {
  const type = file && typeof file.type === 'string' ? file.type.toLowerCase() : '';
  return PICTURE_TYPES.includes(type);
}
