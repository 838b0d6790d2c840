// The one way outside text (file names, subject names, server messages) enters markup.
// Every module that builds HTML from strings passes such text through escapeHtml, or builds it
// with the safeHtml tag, which escapes each interpolated value unless it was marked trusted.
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;', '`': '&#96;' };

function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"'`]/g, (c) => ENTITIES[c]);
}

// Markup the caller built itself and vouches for; safeHtml inserts it unchanged.
class TrustedHtml {
  constructor(html) { this.html = String(html); }
  toString() { return this.html; }
}

function trustedHtml(html) {
  return html instanceof TrustedHtml ? html : new TrustedHtml(html);
}

function interpolate(value) {
  if (value instanceof TrustedHtml) return value.html;
  if (Array.isArray(value)) return value.map(interpolate).join('');
  return escapeHtml(value);
}

// safeHtml`<b>${name}</b>` → a TrustedHtml whose interpolations are escaped.
function safeHtml(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += interpolate(values[i]) + strings[i + 1];
  return new TrustedHtml(out);
}

// Sets an element's text; never parses it.
function setText(el, text) {
  if (el) el.textContent = text === null || text === undefined ? '' : String(text);
}

export { escapeHtml, safeHtml, trustedHtml, setText };
