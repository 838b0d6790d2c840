'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const win = await loadPageScripts(['scripts/escape.js', 'scripts/page-logic.js']);
const L = win.TobrelPageLogic;
// Objects made inside the vm context have that context's prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('activity texts become title, value and bar', () => {
  const cases = [
    ['Transcribing \u00b7 3 of 7 files \u00b7 2 min left', 'Transcribing', '3 / 7', 43],
    ['Sorting B-roll \u00b7 2 of 5', 'Sorting B-roll', '2 / 5', 40],
    ['Preparing proxies \u00b7 9 of 4 clips', 'Preparing proxies', '9 / 4', 100],
    ['Checking \u00b7 0 of 0 files', 'Checking', '0 / 0', null],
    ['Auditioning tracks \u00b7 37 %', 'Auditioning tracks', '37 %', 37],
    ['Update available \u2014 Tobrel 1.4.0', 'Tobrel 1.4.0 is available', null, null],
    ['Listening past the cuts', 'Listening past the cuts', null, null],
  ];
  for (const [text, title, value, bar] of cases) {
    const row = L.parseActivityText(text);
    assert.equal(row.title, title, text);
    assert.equal(row.value, value, text);
    assert.equal(row.fraction === null ? null : L.barPercent(row.fraction), bar, text);
  }
});

test('download sizes and progress labels', () => {
  assert.equal(L.downloadSizeText(999), 'about 999 MB');
  assert.equal(L.downloadSizeText(2750), 'about 2.8 GB');
  assert.equal(L.downloadSizeText(1000), 'about 1.0 GB');
  assert.equal(L.modelProgressLabel({ step: 1, steps: 4, name: 'Speech model', percent: 12.6, mb_done: 1234, mb_total: 1533 }),
    '1 of 4 \u2014 Speech model \u00b7 1,234 MB of 1,533 MB \u2014 13 %');
});

test('tooltips wrap past 60 characters or with a slash', () => {
  assert.equal(L.tooltipWraps('x'.repeat(61)), true);
  assert.equal(L.tooltipWraps('x'.repeat(60)), false);
  assert.equal(L.tooltipWraps('a/b'), true);
});

test('tooltip placement stays 8 px inside the window and flips above', () => {
  const below = L.tooltipPosition({ left: 100, top: 100, width: 40, bottom: 120 }, 80, 20, 1000, 800);
  assert.deepEqual(plain(below), { left: 80, top: 126 });
  const edge = L.tooltipPosition({ left: 0, top: 100, width: 10, bottom: 120 }, 80, 20, 1000, 800);
  assert.equal(edge.left, 8);
  const above = L.tooltipPosition({ left: 500, top: 770, width: 40, bottom: 790 }, 80, 20, 1000, 800);
  assert.equal(above.top, 770 - 6 - 20);
});

test('block reasons of the primary buttons', () => {
  const done = { transcript: { status: 'complete' } };
  const analysed = { analysis: { status: 'complete' } };
  const scripted = { script_id: 's1' };
  const cases = [
    ['btn-confirm', {}, ''],
    ['btn-analysis-primary', { transcriptionInFlight: true, etaMinutes: 4 }, 'Transcription in progress \u2014 about 4 min left'],
    ['btn-launch-run', { transcriptionInFlight: true }, 'Transcription in progress'],
    ['btn-analysis-primary', { groups: [{}] }, 'Transcription must complete before analysis can run'],
    ['btn-analysis-primary', { groups: [{}, done] }, ''],
    ['btn-export-primary', { groups: [analysed] }, ''],
    ['btn-export-primary', { groups: [{}] }, 'Run analysis before exporting'],
    ['btn-export-primary', { groups: [scripted] }, 'Transcription must complete before exporting'],
    ['btn-export-primary', { groups: [{ ...scripted, ...done }] }, ''],
  ];
  for (const [id, state, want] of cases) assert.equal(L.blockReason(id, state), want, `${id} ${JSON.stringify(state)}`);
});

test('tab completion', () => {
  const t = { transcript: { status: 'complete' } };
  const a = { analysis: { status: 'complete', raw: { segments: [{}] } } };
  assert.deepEqual(plain(L.tabCompletion({ groups: [] })), { ingest: false, analysis: false, export: false });
  assert.deepEqual(plain(L.tabCompletion({ groups: [t], canConfirm: true })), { ingest: true, analysis: false, export: false });
  assert.equal(L.tabCompletion({ groups: [t], canConfirm: false }).ingest, false);
  assert.equal(L.tabCompletion({ groups: [{ analysis: { status: 'complete', raw: { segments: [] } } }] }).analysis, false);
  assert.equal(L.tabCompletion({ groups: [a] }).analysis, true);
  assert.equal(L.tabCompletion({ groups: [{ takes: [1], ...t }] }).analysis, true);
  assert.equal(L.tabCompletion({ groups: [], exportCompleted: true }).export, true);
});

test('crash report texts', () => {
  assert.equal(L.crashReportText(3, 'tobrel-2024-03-05-142233.ips'),
    '3 crash reports from earlier sessions are on this computer. Send them to Tobrel support?');
  assert.equal(L.crashReportText(1, 'core.1234'), 'A crash report is on this computer. Send it to Tobrel support?');
  assert.match(L.crashReportText(1, 'TOBREL-2024-03-05-142233.IPS', 'en-US'), /^A crash report from March 5, 2024 at 2:22\sPM is on this computer\./);
  assert.equal(L.crashReportDate('tobrel-2024-3-05-142233.ips'), null);
});

test('update manifest texts and the download address', () => {
  assert.equal(L.updateDescription({ latest: '1.2.0', current: '1.1.0' }), 'Tobrel 1.2.0 is ready to download. You have 1.1.0.');
  assert.equal(L.updateDescription({ latest: '1.2.0', current: '' }), 'Tobrel 1.2.0 is ready to download.');
  assert.equal(L.updateNotes(`  ${'n'.repeat(250)} `).length, 200);
  assert.equal(L.downloadAddress('https://example.org/get'), 'https://example.org/get');
  assert.equal(L.downloadAddress('http://example.org/get'), L.settings().downloadUrl);
  assert.equal(L.downloadAddress(42), L.settings().downloadUrl);
});

test('error lines for the front-end log', () => {
  assert.equal(L.frontendLine('', undefined), '[event] ');
  const err = { stack: 'Error: boom\n    at f (x.js:1:1)' };
  assert.equal(L.errorEventLine({ message: 'boom', filename: 'main.js', lineno: 3, colno: 9, error: err }),
    `boom @ main.js:3:9 ${err.stack}`);
  assert.equal(L.errorEventLine({}), 'error @');
  assert.equal(L.rejectionLine({ message: 'm'.repeat(700) }).length, 600);
  assert.equal(L.rejectionLine('plain'), 'plain');
});

test('recent rows, saved time and bounded stacks', () => {
  assert.deepEqual(plain(L.recentRowParts('/home/e/Films/Shoot.STP')), { name: 'Shoot', folder: '/home/e/Films' });
  assert.deepEqual(plain(L.recentRowParts('/a.stp')), { name: 'a', folder: '/' });
  assert.equal(L.savedTimeText(new Date(2024, 0, 1, 7, 5, 9)), 'Saved 07:05:09');
  const stack = [];
  for (let i = 1; i <= 21; i++) L.pushBounded(stack, i, 20);
  assert.equal(stack.length, 20);
  assert.equal(stack[0], 2);
  assert.equal(L.isDestructiveLabel('Close Without Saving'), true);
  assert.equal(L.isDestructiveLabel('Save & Continue'), false);
});

test('escapeHtml and safeHtml keep outside text inert', () => {
  const name = '<img src=x onerror=alert(1)>.mov';
  assert.equal(win.escapeHtml(name), '&lt;img src=x onerror=alert(1)&gt;.mov');
  assert.equal(win.escapeHtml(`a"b'c&\``), 'a&quot;b&#39;c&amp;&#96;');
  assert.equal(win.escapeHtml(null), '');
  const html = win.safeHtml`<b title="${'"x"'}">${name}</b>${win.trustedHtml('<i>ok</i>')}${[name, 1]}`;
  assert.equal(String(html),
    '<b title="&quot;x&quot;">&lt;img src=x onerror=alert(1)&gt;.mov</b><i>ok</i>&lt;img src=x onerror=alert(1)&gt;.mov1');
});

test('calls into page modules that may be missing, throw or reject answer undefined and log once', async () => {
  const warned = [];
  const page = await loadPageScripts(['scripts/page-logic.js'], { console: { warn: (...a) => warned.push(a[0]) } });
  // The callee is handed over, as an import or a slot: an absent one is what a slot unprovided gives.
  const twice = (n) => n * 2;
  const boom = () => { throw new Error('no'); };
  const later = async (n) => n + 1;
  const refuse = async () => { throw new Error('no'); };
  const Player = { name: 'Player', seek(s) { return `at ${s}`; }, stop() { throw new Error('no'); } };
  const absent = undefined;
  const { optional, optionalAwait, moduleCall } = page.TobrelPageLogic.pageCalls('tool');
  assert.equal(optional(twice, 4), 8);
  assert.equal(optional(absent, 4), undefined);
  assert.equal(optional(boom), undefined);
  assert.equal(await optionalAwait(later, 1), 2);
  assert.equal(await optionalAwait(refuse), undefined);
  assert.equal(await optionalAwait(absent), undefined);
  assert.equal(moduleCall(Player, 'seek', 3), 'at 3');
  assert.equal(moduleCall(Player, 'stop'), undefined);
  assert.equal(moduleCall(Player, 'absent'), undefined);
  assert.equal(moduleCall(absent, 'seek'), undefined);
  assert.deepEqual(warned, ['[tool] boom failed:', '[tool] refuse failed:', '[tool] Player.stop failed:']);
});

test('take records count once per take whichever camera rolled them', () => {
  const r = (take, camera, extra = {}) => ({ slate: '4', take, camera, ...extra });
  const cases = [
    ['two cameras on every take', [r(1, 'A'), r(2, 'A'), r(1, 'B'), r(2, 'B')], [0, 1]],
    ['sub-takes are takes of their own', [r(1, 'A', { sub_take: 'a' }), r(1, 'A', { sub_take: 'b' }), r(1, 'B', { sub_take: 'a' }), r(1, 'B', { sub_take: ' b ' })], [0, 1]],
    ['one camera rolling a take number twice rolled two takes', [r(1, 'A'), r(1, 'A'), r(1, 'B')], [0, 1]],
    ['the second camera on the repeat too', [r(1, 'A'), r(1, 'A'), r(1, 'B'), r(1, 'B')], [0, 1]],
    ['no camera named: every run its own take', [r(3, ''), r(3, undefined)], [0, 1]],
    ['a record without a take number stands alone', [r(null, 'A'), r(null, 'B'), r(undefined, 'A')], [0, 1, 2]],
    ['slates keep their take numbers apart', [r(1, 'A'), { slate: '4A', take: 1, camera: 'B' }, r(1, 'B')], [0, 1]],
    ['camera names are trimmed', [r(1, 'A'), r(1, ' A '), r(1, 'B')], [0, 1]],
    ['holes in the list are skipped', [null, r(1, 'A'), undefined, r(1, 'B')], [1]],
    ['no list', undefined, []],
  ];
  for (const [name, takes, want] of cases) {
    const got = L.oneRecordPerTake(takes);
    assert.deepEqual(plain(got.map((t) => takes.indexOf(t))), want, name);
  }
});

test('values equal but for the order of their keys have one key; any other difference changes it', () => {
  const plan = { slate: '101', takes: [{ take: '1', camera: 'A', fps_label: '23.98' }], joins: [], script_id: null };
  const reordered = { script_id: null, joins: [], takes: [{ fps_label: '23.98', camera: 'A', take: '1' }], slate: '101' };
  assert.equal(L.valueKey([plan]), L.valueKey([reordered]));
  for (const other of [
    [{ ...plan, slate: '102' }],
    [{ ...plan, takes: [{ ...plan.takes[0], take: '2' }] }],
    [{ ...plan, joins: [null] }],
    [plan, plan],
  ]) assert.notEqual(L.valueKey(other), L.valueKey([plan]));
  // Arrays keep their order: the order of plans and takes means something.
  assert.notEqual(L.valueKey([1, 2]), L.valueKey([2, 1]));
});
