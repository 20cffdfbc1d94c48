// Files the operator chooses in a page: taking the choice from a file input, and reading a
// file whole as a data URL.

/**
 * The file chosen in a file input's change event, or null. The input is reset, so the same
 * file can be chosen again (after a refusal, for instance).
 */
export function takeChosenFile(event) {
  const input = event && event.target;
  const file = input && input.files && input.files.length > 0 ? input.files[0] : null;
  if (input) {
    try {
      input.value = '';
    } catch {
      // An input that refuses the reset still works for other files.
    }
  }
  return file;
}

/** Reads a file whole as a data URL. */
export function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error || new Error('The file cannot be read'));
    reader.readAsDataURL(file);
  });
}
