// Minimal HTML pages of the service (browser sign-in, password reset).
export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function page(title, body) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font-family:system-ui,sans-serif;background:#f3f4f6;display:flex;justify-content:center;padding-top:10vh;margin:0}
main{background:#fff;border-radius:12px;padding:32px;width:340px;box-shadow:0 4px 20px #0001}
h1{font-size:20px;margin:0 0 16px}label{display:block;font-size:13px;margin:12px 0 4px}
input{width:100%;box-sizing:border-box;padding:8px;border:1px solid #d1d5db;border-radius:6px}
button{margin-top:16px;width:100%;padding:10px;border:0;border-radius:6px;background:#6366f1;color:#fff;font-size:15px}
.error{color:#dc2626;font-size:13px}.note{color:#4b5563;font-size:14px}
</style></head><body><main>${body}</main></body></html>`;
}
