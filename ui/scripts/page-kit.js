// What most page modules open with, written once: the element of an id, a list whatever it was
// given, a command to the core and the sentence of its failure, and the one HTML escaper.
import { escapeHtml } from './escape.js';
import { tobrelErrorText } from './bridge.js';

const root = typeof window !== 'undefined' ? window : globalThis;

export const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
export const list = (v) => (Array.isArray(v) ? v : []);
// Through the page's bridge wrappers (bridge.js); without them, a failure like any other.
export const invoke = (command, args) => (typeof root.tobrelInvoke === 'function'
  ? root.tobrelInvoke(command, args)
  : Promise.reject(new Error('The Tobrel core is not connected.')));
export const errText = tobrelErrorText;
export const esc = escapeHtml;
