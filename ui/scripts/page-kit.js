// What most page modules open with, written once: the element of an id, a list whatever it was
// given, a command to the core and the sentence of its failure, and the one HTML escaper.
import { escapeHtml } from './escape.js';

const root = typeof window !== 'undefined' ? window : globalThis;

export const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
export const list = (v) => (Array.isArray(v) ? v : []);
// Through the page's bridge wrappers (bridge.js), as each module's own copy went.
export const invoke = (command, args) => root.tobrelInvoke(command, args);
export const errText = (e) => (typeof root.tobrelErrorText === 'function' ? root.tobrelErrorText(e) : String(e && e.message ? e.message : e));
export const esc = escapeHtml;
