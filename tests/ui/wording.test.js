// The page and the shell speak of Linux: no Finder, no Mac, no Command or Option keys in any text
// they show. Text is whatever stands in a string literal or in the markup; comments and wire names
// (reveal_in_finder) are not shown.
import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';

const root = path.join(import.meta.dirname, '..', '..');
const macWords = /\bFinder\b|\bMac\b|macOS|⌘|⌥|\bCmd\b|\bCMD\b|\bOption\b|\bCommand\s*\+/;

function filesUnder(dir, ext) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(p, ext));
    else if (ext.some((e) => entry.name.endsWith(e))) out.push(p);
  }
  return out;
}

function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/<!--[\s\S]*?-->/g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

// String literals of a C or JS source: '…', "…" and `…`.
function literals(text) {
  return text.match(/'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`/g) || [];
}

function offenders(file) {
  const text = withoutComments(fs.readFileSync(file, 'utf8'));
  const shown = file.endsWith('.html') ? [text] : literals(text);
  return shown.filter((s) => macWords.test(s.replace(/reveal_in_finder/g, '')))
    .map((s) => `${path.relative(root, file)}: ${s.match(macWords)[0]} in ${s.slice(0, 120)}`);
}

test('no text of the page or the shell names a macOS facility or key', () => {
  const files = [
    ...filesUnder(path.join(root, 'ui'), ['.js', '.html']),
    ...filesUnder(path.join(root, 'src', 'shell'), ['.cpp']),
    ...filesUnder(path.join(root, 'src', 'commands'), ['.cpp']),
  ];
  assert.ok(files.length > 20);
  assert.deepEqual(files.flatMap(offenders), []);
});

test('the check itself sees a Finder label, an Option key hint and a Cmd shortcut', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wording-'));
  try {
    const file = path.join(dir, 'probe.js');
    fs.writeFileSync(file, "// Finder in a comment is fine\nconst a = 'Reveal in Finder';\n" +
      'const b = `<b data-key-hint="⌥←">`;\nconst c = "Undo with Cmd+Z";\ninvoke(\'reveal_in_finder\');\n');
    assert.equal(offenders(file).length, 3);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
