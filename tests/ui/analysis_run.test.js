'use strict';

// The analysis run from the page: who is sent, with which keys and speech-map hints, how each
// interview's answer lands, and the words for each way it ends.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const FILES = ['page-logic', 'analysis/bite-words', 'analysis/bite-timemap', 'analysis/bite-sentence-ends', 'analysis/bite-reject',
  'analysis/bite-sentences', 'analysis/bite-precedence', 'analysis/analysis-segments', 'analysis/region-rules', 'analysis/analysis-run']
  .map((f) => `scripts/${f}.js`);
const plain = (x) => JSON.parse(JSON.stringify(x));
// The sign-in session the run imports starts on its own; its calls to the core are not the run's.
const SESSION = new Set(['get_initial_deep_link', 'get_session_token', 'get_supabase_config', 'set_session_token', 'clear_session_token']);

const lines = () => [
  { text: 'What did you do?', start_secs: 0, end_secs: 2, is_interviewer: true },
  { text: 'We crossed the river at dawn.', start_secs: 3, end_secs: 6, is_interviewer: false },
  { text: 'Is that right?', start_secs: 7, end_secs: 8, is_interviewer: false },
  { text: 'It was cold and we were tired.', start_secs: 9, end_secs: 12, is_interviewer: false, _manual_speaker_override: true },
];
const group = (id, extra = {}) => ({ id, subject_name: ` ${id} person `, short_code: '???',
  transcript: { status: 'complete', lines: lines(), interviewer_detected: true },
  speech_map: { entries: [{ start_secs: 6.5, end_secs: 8.5, classification: 'likely_interviewer' }, { start_secs: 9, end_secs: 12, classification: 'silence' }] }, ...extra });

async function setup({ answer, signedIn = true, groups }) {
  const seen = { calls: [], drawer: [], modal: [], alerts: [], saves: 0, update: 0 };
  const gs = groups || [group('ana', { short_code: 'ANA' }), group('bo')];
  const W = await loadPageScripts(FILES, {
    TOBREL_UPDATE_REQUIRED: 'TOBREL_UPDATE_REQUIRED',
    tobrelBridge: { invoke: async (name, args) => { if (SESSION.has(name)) return null; seen.calls.push([name, plain(args)]); if (answer instanceof Error) throw answer; return answer; } },
  });
  W.updateProgressDrawer.replace((s) => seen.drawer.push([s.status, s.label, s.detail]));
  W.tobrelAuth.replace(() => ({ getState: () => ({ status: signedIn ? 'signed-in' : 'signed-out' }), getAccessToken: async () => 'tok' }));
  W.showAccountModal.replace((o) => seen.modal.push(o.reason));
  W.setInterviewGroups(gs);
  W.saveProject.replace(() => { seen.saves++; });
  W.showAlertModal.replace((t) => seen.alerts.push(t));
  W.showUpdateRequired.replace(() => { seen.update++; });
  W.buildMergedCards.replace(() => [{ id: 'c1' }, { id: 'c2' }, { id: 'c3' }]);
  W.setBriefQuestions(['What happened?', ' ']);
  return { W, seen, gs };
}

test('a run sends every ready interview with its key and hints, and lands each answer', async () => {
  const segs = [{ lines: [1, 2], question_indices: [], hero: true, production_talk: [[2, 2]] }, { lines: [3, 3], question_indices: [0], discovery_title: 'Cold' }];
  const { W, seen, gs } = await setup({ answer: { ANA: { segments: segs } } });
  assert.equal(await W.runAnalysisForAll(), 'complete');
  const [name, args] = seen.calls[0];
  assert.equal(name, 'analyze_all_transcripts');
  assert.deepEqual(args.subjects.map((s) => [s.subject_key, s.subject_line_indices]), [['ANA', [1, 2, 3]], ['BO PER', [1, 2, 3]]]);
  assert.equal(args.subjects[0].speech_map_context,
    '\nSPEECH MAP FLAGS — These lines fall in low-volume regions and may be interviewer questions:\n  [1] (likely_interviewer) "Is that right?"\n');
  assert.deepEqual([args.briefQuestions, args.sessionToken], [['What happened?'], 'tok']);
  assert.match(args.runId, /^[0-9a-f-]{36}$|^run-\d+-[0-9a-f]+$/);
  const [ana, bo] = gs;
  assert.equal(ana.analysis.status, 'complete');
  assert.deepEqual([ana.transcript.lines[2].is_interviewer, ana.transcript.lines[2].speaker, ana.transcript.lines[2]._retagged_by_speech_map], [true, 'INTVW', true],
    'a flagged line in a segment with no question and no title is the interviewer’s');
  assert.equal(ana.transcript.lines[3].is_interviewer, false, 'a line set by hand stays');
  assert.deepEqual(plain(ana.regions.map((r) => [r.kind, r.start_secs, r.end_secs])), [['production_talk', 7, 9]]);
  assert.deepEqual(plain(bo.analysis), { status: 'failed', error: 'No result returned for this subject', failure_type: 'api' });
  assert.deepEqual(seen.drawer[seen.drawer.length - 1], ['complete', 'Analysis complete', '3 concept(s) found across 2 interview(s)']);
  assert.ok(seen.saves >= 1);
});

test('declined, not ready, failed, sign-in and update-required runs', async () => {
  const out = await setup({ signedIn: false });
  assert.equal(await out.W.runAnalysisForAll(), 'declined');
  assert.deepEqual(out.seen.modal, ['Sign in to analyze your interviews — Tobrel will email you a magic link.']);

  const none = await setup({ groups: [{ id: 'x', transcript: { status: 'running', lines: [] } }] });
  assert.equal(await none.W.runAnalysisForAll(), 'not-ready');
  assert.equal(none.seen.drawer[0][1], 'Analysis couldn’t start');

  const boom = await setup({ answer: new Error(`server said ${'x'.repeat(300)}`) });
  assert.equal(await boom.W.runAnalysisForAll(), 'failed');
  assert.deepEqual(boom.gs.map((g) => g.analysis.status), ['failed', 'failed']);
  const last = boom.seen.drawer[boom.seen.drawer.length - 1];
  assert.deepEqual([last[0], last[1], last[2].length], ['error', 'Analysis failed', 200]);

  const signIn = await setup({ answer: new Error('TOBREL_SIGN_IN_REQUIRED') });
  assert.equal(await signIn.W.runAnalysisForAll(), 'sign-in');
  assert.deepEqual(signIn.seen.alerts, ['Couldn’t confirm your sign-in']);

  const update = await setup({ answer: new Error('TOBREL_UPDATE_REQUIRED') });
  assert.equal(await update.W.runAnalysisForAll(), 'update-required');
  assert.equal(update.seen.update, 1);
});

test('re-transcribing asks first with the name shown as text, then says how it went', async () => {
  const g = group('<img src=x onerror=alert(1)>');
  const asked = [];
  const status = [];
  const W = await loadPageScripts(['scripts/page-logic.js', 'scripts/escape.js', 'scripts/analysis/analysis-run.js'], {
  });
  W.transcribeSingleGroup.replace(async () => { g.transcript.status = 'failed'; });
  W.setInterviewGroups([g]);
  W.showStatusMessage.replace((m) => status.push(m));
  W.showConfirmModal.replace((message, label, _d, onConfirm) => { asked.push([message, label]); onConfirm(); });
  W._editorStateLive.replace(() => ({ hero_quotes: [{ group_id: g.id, soundbite_text: 'a b c' }, { group_id: 'other', soundbite_text: 'x' }] }));
  assert.equal(await W.retranscribeInterview(g.id), false);
  assert.equal(asked[0][1], 'Re-transcribe');
  assert.ok(!asked[0][0].includes('<img'), 'the subject name is escaped');
  assert.match(asked[0][0], /1 soundbite will be re-matched/);
  assert.deepEqual(status, ['Re-transcribe failed — the progress drawer has the reason.']);
});

// The first-run setup's strip, with a timer the test steps by hand.
function setupStrip() {
  const label = { textContent: '' };
  const strip = { hidden: true, querySelector: () => label };
  const timers = [];
  return {
    label, strip, timers,
    extras: {
      document: { getElementById: (id) => (id === 'analysis-progress-strip' ? strip : null) },
      setInterval: (fn) => { timers.push({ fn, live: true }); return timers.length; },
      clearInterval: (id) => { if (timers[id - 1]) timers[id - 1].live = false; },
    },
    tick: () => { for (const t of timers) if (t.live) t.fn(); },
  };
}

test('from the first-run setup: its progress and strip show the wait, the lock holds for the run only, each ending stops them', async () => {
  for (const [answer, outcome] of [
    [{ ANA: { segments: [] } }, 'complete'],
    [new Error(`server said ${'x'.repeat(300)}`), 'failed'],
    [new Error('TOBREL_SIGN_IN_REQUIRED'), 'sign-in'],
    [new Error('TOBREL_UPDATE_REQUIRED'), 'update-required'],
  ]) {
    const s = setupStrip();
    const progress = [];
    const texts = [];
    const { W, seen } = await setup({ answer });
    Object.assign(W, s.extras);
    W.hideProgressDrawer.replace(() => progress.push('hide'));
    W.startAnalysisProgress.replace(() => progress.push('start'));
    W.completeSetupProgress.replace((n) => progress.push(['complete', n]));
    W.failSetupProgress.replace((m) => progress.push(['fail', m.length]));
    const during = {};
    const invoke = W.tobrelInvoke;
    W.tobrelInvoke = async (...a) => {
      during.lock = W.analysisDrawerLock();
      during.hidden = s.strip.hidden;
      for (let i = 0; i < 6; i++) { texts.push(s.label.textContent); s.tick(); }
      return invoke(...a);
    };
    assert.equal(await W.runAnalysisForAll({ fromSetup: true }), outcome);
    assert.deepEqual(during, { lock: true, hidden: false }, outcome);
    assert.deepEqual(texts, ['Sending transcripts to the Tobrel server...', 'Identifying concepts and themes...', 'Organizing segments...',
      'Building concept cards...', 'Almost done...', 'Almost done...'], 'every 4 s, resting on the last');
    assert.equal(s.timers.filter((t) => t.live).length, 0, `${outcome}: the strip's timer is stopped`);
    assert.deepEqual([s.strip.hidden, W.analysisDrawerLock()], [true, false], outcome);
    assert.ok(!seen.drawer.some((d) => /^Analyzing/.test(d[1])), 'the setup shows its own progress');
    assert.deepEqual(plain(progress), {
      complete: ['start', ['complete', 3]],
      failed: ['start', ['fail', 200]],
      'sign-in': ['start', ['fail', 0], 'hide'],
      'update-required': ['start', ['fail', 0], 'hide'],
    }[outcome], outcome);
  }
  const elsewhere = await setup({ answer: { ANA: { segments: [] } } });
  assert.equal(await elsewhere.W.runAnalysisForAll(), 'complete');
  assert.deepEqual(elsewhere.seen.drawer.find((d) => /^Analyzing/.test(d[1])),
    ['processing', 'Analyzing 2 interview(s) together…', 'The Tobrel server is reading all transcripts simultaneously']);
});
