// What a page module does with window, read from its text as `grep` would: the names it writes
// there (an assignment, Object.assign, Object.defineProperty), the members it looks up by a
// computed key, and the page functions it asks a lookup helper for by a string. Shared by
// window_names.test.js and the tools that rewrite the allow-list it holds.
import fs from 'node:fs';
import path from 'node:path';

// The helpers that look a page function or object up on window by the name they are given.
export const LOOKUP_HELPERS = ['optional', 'optionalAwait', 'moduleCall', 'has', 'hasModule', 'fn', 'callSafely', 'callAwaited', 'callPage', 'hook', 'mod'];
export const ALLOWED_FILE = path.join(import.meta.dirname, 'window_names.allowed');

// The code without its comments, twice over and of one length: `code` keeps the text of strings
// and template literals (a lookup's name is a string), `bare` has it blanked (a write quoted in a
// string is no write).
function lex(text) {
  let code = '';
  let bare = '';
  let i = 0;
  const keep = (s, blank = false) => { code += s; bare += blank ? s.replace(/[^\n]/g, ' ') : s; };
  // What encloses the code being read: a template literal's `${` (its brace depth), innermost last.
  const templates = [];
  let depth = 0;
  const skipString = (quote) => {
    keep(text[i++]);
    let body = '';
    while (i < text.length && text[i] !== quote && text[i] !== '\n') {
      if (text[i] === '\\') body += text[i++];
      body += text[i++] || '';
    }
    keep(body, true);
    if (text[i] === quote) keep(text[i++]);
  };
  // From just after a template's backtick or a `}` that closes its `${`, to its end or next `${`.
  const templateText = () => {
    let body = '';
    while (i < text.length) {
      const c = text[i];
      if (c === '\\') { body += c + (text[i + 1] || ''); i += 2; continue; }
      if (c === '`') { keep(body, true); keep(c); i++; return; }
      if (c === '$' && text[i + 1] === '{') { keep(body, true); keep('${'); i += 2; templates.push(depth); depth++; return; }
      body += c;
      i++;
    }
    keep(body, true);
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '"' || c === "'") { skipString(c); continue; }
    if (c === '`') { keep(c); i++; templateText(); continue; }
    if (c === '{') depth++;
    if (c === '}') {
      depth--;
      if (templates.length && templates[templates.length - 1] === depth) { templates.pop(); keep(c); i++; templateText(); continue; }
    }
    if (c === '/' && text[i + 1] === '/') { while (i < text.length && text[i] !== '\n') i++; continue; }
    if (c === '/' && text[i + 1] === '*') { const end = text.indexOf('*/', i + 2); i = end < 0 ? text.length : end + 2; continue; }
    if (c === '/' && /(?:^|[(,=:[!&|?{};+\-*%<>~^]|\breturn|\btypeof)\s*$/.test(code.slice(-12))) {
      // a regular expression: its quotes and slashes are not code
      let inClass = false;
      let body = c;
      for (i++; i < text.length && text[i] !== '\n'; i++) {
        const r = text[i];
        body += r;
        if (r === '\\') { body += text[++i] || ''; continue; }
        if (r === '[') inClass = true;
        else if (r === ']') inClass = false;
        else if (r === '/' && !inClass) { i++; break; }
      }
      keep(body, true);
      continue;
    }
    keep(c);
    i++;
  }
  return { code, bare };
}

const ID = '[A-Za-z_$][\\w$]*';

// The names a module gives window: `const W = window`, `const root = typeof window !== … ? window : globalThis`.
function windowAliases(code) {
  const aliases = new Set(['window', 'globalThis']);
  const re = new RegExp(`\\b(?:const|let|var)\\s+(${ID})\\s*=\\s*([^;\\n]+)`, 'g');
  for (let size = -1; size !== aliases.size;) {
    size = aliases.size;
    for (const m of code.matchAll(re)) {
      const value = m[2].trim();
      const words = value.match(new RegExp(ID, 'g')) || [];
      const plain = words.length === 1 && aliases.has(words[0]);
      const either = /^typeof window\b[^?]*\?\s*window\s*:\s*globalThis$/.test(value);
      if (plain || either) aliases.add(m[1]);
    }
  }
  return aliases;
}

// The keys of the object literal that opens at `at` ('{'): shorthand or `key:`, at its top level.
function objectKeys(code, at) {
  const keys = [];
  let depth = 0;
  let start = at + 1;
  let quote = null;
  const take = (end) => {
    const part = code.slice(start, end).trim();
    const m = new RegExp(`^(?:\\.\\.\\.)?['"]?(${ID})['"]?\\s*(?::|\\(|$)`).exec(part);
    if (m && !part.startsWith('...')) keys.push(m[1]);
  };
  for (let i = at; i < code.length; i++) {
    const c = code[i];
    if (quote) { if (c === '\\') i++; else if (c === quote) quote = null; continue; }
    if (c === '"' || c === "'" || c === '`') { quote = c; continue; }
    if (c === '{' || c === '(' || c === '[') depth++;
    else if (c === '}' || c === ')' || c === ']') {
      depth--;
      if (depth === 0) { take(i); break; }
    } else if (c === ',' && depth === 1) { take(i); start = i + 1; }
  }
  return keys;
}

// [{kind: 'write' | 'computed' | 'lookup', name}] of one module's text.
export function windowUse(text) {
  const { code, bare } = lex(text);
  const aliases = [...windowAliases(bare)].map((a) => a.replace(/\$/g, '\\$')).join('|');
  const found = [];
  const not = '(?<![.\\w$])';
  for (const m of bare.matchAll(new RegExp(`${not}(?:${aliases})\\s*\\.\\s*(${ID})\\s*(?:=(?![=>])|[-+*/|&?]{1,2}=)`, 'g'))) found.push({ kind: 'write', name: m[1] });
  for (const m of bare.matchAll(new RegExp(`${not}Object\\.assign\\(\\s*(?:${aliases})\\s*,\\s*\\{`, 'g'))) {
    for (const name of objectKeys(code, m.index + m[0].length - 1)) found.push({ kind: 'write', name });
  }
  // in code, not in a string's text
  const inCode = (m) => bare[m.index] === code[m.index];
  for (const m of code.matchAll(new RegExp(`${not}Object\\.defineProperty\\(\\s*(?:${aliases})\\s*,\\s*['"](${ID})['"]`, 'g'))) if (inCode(m)) found.push({ kind: 'write', name: m[1] });
  for (const _ of bare.matchAll(new RegExp(`${not}(?:${aliases})\\s*\\[`, 'g'))) found.push({ kind: 'computed', name: '' });
  for (const m of code.matchAll(new RegExp(`${not}(?:${LOOKUP_HELPERS.join('|')})\\(\\s*['"](${ID})['"]`, 'g'))) if (inCode(m)) found.push({ kind: 'lookup', name: m[1] });
  return found;
}

function modulesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return modulesUnder(p);
    return e.name.endsWith('.js') ? [p] : [];
  }).sort();
}

// One line per module, kind and name (`scripts/ingest/file-drop.js write _saveProject`), sorted.
export function windowUseLines(uiDir) {
  const lines = new Set();
  for (const f of modulesUnder(path.join(uiDir, 'scripts'))) {
    const rel = path.relative(uiDir, f).split(path.sep).join('/');
    for (const u of windowUse(fs.readFileSync(f, 'utf8'))) lines.add(`${rel} ${u.kind}${u.name ? ` ${u.name}` : ''}`);
  }
  return [...lines].sort();
}

// The allow-list as the tree stands: every use but host.js's writes.
export function writeAllowed(uiDir = path.resolve(import.meta.dirname, '..', '..', 'ui')) {
  const head = [
    '# Window uses of page modules that wait for their readers to import them (window_names.test.js):',
    '# "FILE write NAME", "FILE computed", "FILE lookup NAME". Remove a line with the use it names.',
  ];
  const lines = windowUseLines(uiDir).filter((l) => !l.startsWith('scripts/host.js write '));
  fs.writeFileSync(ALLOWED_FILE, [...head, ...lines, ''].join('\n'));
  return lines.length;
}
