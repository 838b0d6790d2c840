'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const S = (await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/timeline.js', 'scripts/ingest/sources-logic.js'])).TobrelSources;

const perClip = { status: 'complete', file_offsets: [{ path: '/m/a', offset_origin: 'waveform' }] };
const red = { id: 'r', severity: 'red', resolved: false };
const yellow = { id: 'y', severity: 'yellow', resolved: false, approved: false };

test('status dot: per-clip rollup first, then confidence, then the unmatched mark', () => {
  const cases = [
    ['per-clip origins with a failed clip', { sync_result: perClip }, { failed: 1, verify: 2 }, 'red'],
    ['per-clip origins with clips to verify', { sync_result: perClip }, { failed: [], verify: ['/m/a'] }, 'yellow'],
    ['per-clip origins, all placed', { sync_result: perClip }, { failed: 0, verify: 0 }, 'green'],
    ['origins all unknown fall to the confidence', { sync_result: { status: 'complete', confidence: 90, file_offsets: [{ offset_origin: 'unknown' }] } }, null, 'green'],
    ['confirmed', { sync_result: { confidence_status: 'confirmed' } }, null, 'green'],
    ['approximate', { sync_result: { confidence_status: 'approximate' } }, null, 'yellow'],
    ['review recommended', { sync_result: { confidence_status: 'review_recommended' } }, null, 'yellow'],
    ['manual sync needed', { sync_result: { confidence_status: 'manual_sync_needed' } }, null, 'red'],
    ['failed without a status', { sync_result: { status: 'failed', confidence: 95 } }, null, 'red'],
    ['confidence 80 is enough', { sync_result: { status: 'complete', confidence: 80, confidence_status: 'unknown' } }, null, 'green'],
    ['confidence 79 is not', { sync_result: { status: 'complete', confidence: 79 } }, null, 'yellow'],
    ['no sync result, unmatched', { sync_result: null, _unmatched: true }, null, 'yellow'],
    ['no sync result', { sync_result: null }, null, 'dim'],
  ];
  for (const [name, g, rollup, want] of cases) assert.equal(S.groupDotColour(g, rollup), want, name);
});

test('status class and the files shown unfolded', () => {
  const ok = (extra = {}) => ({ path: '/m/a', timecode_status: 'ok', ...extra });
  const synced = { status: 'complete', confidence: 90 };
  const classes = [
    ['unmatched wins over TC=0', { _unmatched: true, subject_name: 'A', files: [ok({ timecode_status: 'zero' })] }, 's-yellow'],
    ['TC=0 file', { subject_name: 'A', files: [ok({ timecode_status: 'zero' })] }, 's-red'],
    ['open red issue', { subject_name: 'A', files: [ok()], _qualityIssues: [red] }, 's-red'],
    ['resolved red issue', { subject_name: 'A', files: [ok()], _qualityIssues: [{ ...red, resolved: true }] }, 's-green'],
    ['file without timecode', { subject_name: 'A', files: [ok({ timecode_status: 'none' })] }, 's-yellow'],
    ['no name', { subject_name: '  ', files: [ok()] }, 's-yellow'],
    ['open warning', { subject_name: 'A', files: [ok()], _qualityIssues: [yellow] }, 's-yellow'],
    ['approved warning', { subject_name: 'A', files: [ok()], _qualityIssues: [{ ...yellow, approved: true }] }, 's-green'],
  ];
  for (const [name, g, want] of classes) assert.equal(S.getGroupStatusClass(g), want, name);

  const folds = [
    ['no sync result', { sync_result: null }, {}, true],
    ['pending', { sync_result: { status: 'pending' } }, {}, true],
    ['unmatched', { sync_result: synced, _unmatched: true }, {}, true],
    ['settled', { sync_result: synced }, {}, false],
    ['per-clip failures', { sync_result: perClip }, { rollup: { failed: 1 } }, true],
    ['per-clip, none failed', { sync_result: perClip }, { rollup: { failed: 0, verify: 3 } }, false],
    ['failed run', { sync_result: { status: 'failed' } }, {}, true],
    ['manual sync needed', { sync_result: { status: 'complete', confidence_status: 'manual_sync_needed' } }, {}, true],
    ['open warning', { sync_result: synced, _qualityIssues: [yellow] }, {}, true],
    ['approved warning', { sync_result: synced, _qualityIssues: [{ ...yellow, approved: true }] }, {}, false],
    ['duplicate name', { sync_result: synced }, { dupName: true }, true],
    ['duplicate code', { sync_result: synced }, { dupCode: true }, true],
  ];
  for (const [name, g, ctx, want] of folds) assert.equal(S.groupOpenByDefault(g, ctx), want, name);
});

test('a group the B-roll module may drop carries nothing the editor gave it', () => {
  const cases = [
    [{ subject_name: '', short_code: '???', transcript: null, analysis: null }, true],
    [{ subject_name: ' ', short_code: '', transcript: null, analysis: null }, true],
    [{ subject_name: 'Ana', short_code: '???' }, false],
    [{ subject_name: '', short_code: 'ANA' }, false],
    [{ subject_name: '', short_code: '???', transcript: { status: 'pending' } }, false],
    [{ subject_name: '', short_code: '???', analysis: {} }, false],
  ];
  for (const [g, want] of cases) assert.equal(S.isDisposableGroup(g), want, JSON.stringify(g));
});
