'use strict';

// The concept and card editor, the theme chips and review mode in headless chromium against the
// real core (tobrel-testhost): a project of two analysed interviews is saved by the core, opened
// by the page, edited, saved and read back with python3's json. The hero audition and the pause
// decisions are another module's: small stand-ins record what review mode asks of them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openHostProject, readSavedProject, screenshotPath, tempDir, until, sharedForTests } = require('./support');
const records = require('./records');

const media = tempDir('tobrel-concepts-media-');
const WAV = path.join(media, 'ana.wav');
execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', WAV, 'synth', '130', 'sine', '300', 'vol', '0.1']);
const PWNED = '<img src=x onerror="window.__pwned=1">';

const shared = sharedForTests({ host: true });
test.after(() => fs.rmSync(media, { recursive: true, force: true }));
let audio;
test.before(async () => {
  await shared.started;
  if (shared.host) audio = await shared.host.ipc('read_file_metadata', { path: WAV });
});

// Lines of ten seconds: "Ana says k." with word times.
function transcript(n, who) {
  const lines = [];
  for (let k = 0; k < n; k++) {
    const s = k * 10;
    lines.push({ text: `${who} says ${k}.`, start_secs: s, end_secs: s + 8, speaker: 'SUBJ', is_interviewer: false, words: [
      { text: who, start_secs: s, end_secs: s + 2 }, { text: 'says', start_secs: s + 2.5, end_secs: s + 4 }, { text: `${k}.`, start_secs: s + 4.5, end_secs: s + 8 }] });
  }
  return { interview_id: who, status: 'complete', lines, pipeline_version: 1 };
}
const seg = (a, b, extra = {}) => ({ lines: [a, b], question_indices: [], summary: `Lines ${a} to ${b}`, confidence: 0.9, ...extra });
const analysis = (segments, extra = {}) => ({ status: 'complete', raw: { segments, ...extra }, brief_questions_used: [] });
const bite = (g, a, b) => ({ group_id: g, line_start: a, line_end: b, soundbite_text: `${g} bite ${a}`, soundbite_start: a * 10, soundbite_end: a * 10 + 8,
  bite_text: `${g} bite ${a}`, bite_start: a * 10, bite_end: a * 10 + 8, bite_source: 'ai', _filter_version: 6 });

function project() {
  const ana = {
    ...records.groupRecord('g-ana', 'Ana', [audio], null), transcript: transcript(12, 'Ana'),
    analysis: analysis([seg(0, 1, { question_indices: [0] }), seg(2, 3, { discovery_title: 'Family land' }),
      seg(4, 5, { discovery_title: PWNED, confidence: 0.85 }), seg(6, 7, { question_indices: [0], discovery_title: 'Family land' }),
      seg(8, 9), seg(10, 11, { discovery_title: 'Leaving', confidence: 0.6 })], { theme_summaries: { 'Family land': 'Who keeps <b>the farm</b>' } }),
    regions: [{ kind: 'silence', start_secs: 30, end_secs: 34, producer: 'silence', verdict: 'corroborated' },
      { kind: 'silence', start_secs: 48.5, end_secs: 49.7, producer: 'silence', verdict: 'abstained', evidence: 'a breath either side' }],
  };
  const bo = {
    ...records.groupRecord('g-bo', PWNED, [audio], null), short_code: 'BO', transcript: transcript(4, 'Bo'),
    analysis: analysis([seg(0, 1, { discovery_title: 'Family land' }), seg(2, 3, { question_indices: [0] })]),
  };
  return records.projectRecord([ana, bo], {
    brief_questions: ['What did the farm mean?'], hero_quotes: [bite('g-ana', 0, 1), bite('g-ana', 2, 3), bite('g-bo', 0, 1)],
  });
}

const readSaved = readSavedProject;

// Stand-ins for the hero audition and pause decisions: each play is recorded and ends when the
// test says so; a decision lands in the group as the pause module would store it.
// Every command the page sends, from its first script on (the host may reopen the last
// project as the page starts).
function commandSpy() {
  window.__commands = [];
  let wrapped;
  Object.defineProperty(window, 'tobrelInvoke', {
    configurable: true,
    get: () => wrapped,
    set: (f) => { wrapped = (command, args) => { window.__commands.push(command); return f(command, args); }; },
  });
}

function standIns() {
  window.__plays = [];
  __page.heroAudition.replace((id, kind) => { window.__plays.push([typeof id === 'string' ? id : id.key, kind]); return Promise.resolve(); });
  __page._setAuditionEndedHook.replace((f) => { window.__ended = f; });
  window.__decideRegion = (groupId, region, decision) => {
    const g = __page.interviewGroups().find((x) => x.id === groupId);
    g.region_kept.push({ kind: region.kind, start_secs: region.start_secs, end_secs: region.end_secs, decision });
    __page.saveProject();
  };
  __page.decideRegion.replace(window.__decideRegion);
}

async function projectPage(doc) {
  const p = await openHostProject(shared.browser, shared.host, doc, { initScript: commandSpy, ready: standIns, tab: 'analysis' });
  await p.page.waitForSelector('#analysis-concepts .cc-canvas');
  return p;
}

// The cards with the editor's state and what the canvas shows of them.
const cardsNow = (page) => page.evaluate(() => JSON.parse(JSON.stringify({
  cards: __page.buildMergedCards(), state: __page._getEditorState(),
  rows: [...document.querySelectorAll('#analysis-concepts .cc-card .cc-row')].map((r) => `${r.dataset.cardId}:${r.dataset.groupId}:${r.dataset.lineStart}`),
})));

test('cards are drawn as text; dragging a card into Your focus pins it and the core saves the pin and order', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    const drawn = await page.evaluate(() => ({
      cards: [...document.querySelectorAll('#analysis-concepts .cc-card')].map((c) => c.dataset.cardId),
      titles: [...document.querySelectorAll('#analysis-concepts .cc-theme .cc-title')].map((e) => e.textContent),
      subjects: [...document.querySelectorAll('#analysis-subject-list .subject-name')].map((e) => e.textContent),
      summary: document.querySelector('.cc-theme[data-card-id="discovery-family-land"] .cc-summary').textContent,
      imgs: document.querySelectorAll('#analysis-concepts img, #analysis-subject-list img').length,
      pwned: window.__pwned,
    }));
    assert.deepEqual(drawn.cards, ['hero-quotes', 'question-0', 'discovery-family-land', 'discovery-img-srcx-onerrorwindowpwned1', 'discovery-leaving', 'outside-the-brief']);
    assert.ok(drawn.titles.includes(PWNED), 'the markup title is shown as text');
    assert.deepEqual(drawn.subjects, ['Ana', PWNED]);
    assert.equal(drawn.summary, 'Who keeps <b>the farm</b>');
    assert.deepEqual([drawn.imgs, drawn.pwned], [0, undefined]);
    await page.screenshot({ path: screenshotPath('concept-view.png') });

    await page.dragAndDrop('.cc-themes .cc-theme[data-card-id="discovery-leaving"] .cc-head', '.cc-focus');
    await page.waitForSelector('.cc-focus .cc-theme[data-card-id="discovery-leaving"]');
    const saved = await until('the pin in the saved project', () => { const d = readSaved(p.stp); return d.pinned_themes.length ? d : null; });
    assert.deepEqual(saved.pinned_themes, ['discovery-leaving']);
    assert.deepEqual(saved.card_order, ['question-0', 'discovery-family-land', 'discovery-img-srcx-onerrorwindowpwned1', 'discovery-leaving']);
    assert.equal(await page.textContent('#status-step'), 'Undo: Pin theme (drag)');

    // And back into the themes: unpinned.
    await page.dragAndDrop('.cc-focus .cc-theme[data-card-id="discovery-leaving"] .cc-head', '.cc-themes .cc-theme[data-card-id="question-0"]');
    await until('the pin gone from the saved project', () => readSaved(p.stp).pinned_themes.length === 0);
    assert.equal(await page.textContent('#status-step'), 'Undo: Unpin theme (drag)');

    // Subjects dragged inside a card: that card's subject order, and its rows follow it.
    await page.dragAndDrop('.cc-theme[data-card-id="question-0"] .cc-subjects [data-subject-id="g-bo"]', '.cc-theme[data-card-id="question-0"] .cc-subjects [data-subject-id="g-ana"]');
    await until('the subject order saved', () => readSaved(p.stp).subject_order.length === 1);
    assert.deepEqual(readSaved(p.stp).subject_order, [{ card_id: 'question-0', subject_ids: ['g-bo', 'g-ana'] }]);
    assert.deepEqual(await page.$$eval('.cc-theme[data-card-id="question-0"] .cc-row', (r) => r.map((x) => x.dataset.groupId)), ['g-bo', 'g-ana', 'g-ana']);
    assert.equal(await page.textContent('#status-step'), 'Undo: Reorder subjects');

    // The order the drags left is offered back to the suggested one.
    await page.click('#analysis-concepts [data-cact="reset-order"]');
    await until('the card order emptied', () => readSaved(p.stp).card_order.length === 0);
    assert.equal(await page.$('#analysis-concepts [data-cact="reset-order"]'), null);

    // A segment answering the first and third questions notes it on the first; an anchor
    // nothing matched is named in the navigator only.
    const more = await page.evaluate(() => {
      __page.setBriefQuestions(['What did the farm mean?', 'Who stayed?', 'What was lost?']);
      __page.setThematicAnchors(['Weather']);
      __page.interviewGroups()[0].analysis.raw.segments[0].question_indices = [0, 2];
      __page.renderMergedCards();
      return {
        also: document.querySelector('.cc-theme[data-card-id="question-0"] .cc-row[data-line-start="0"] .cc-also').textContent,
        third: !!document.querySelector('.cc-theme[data-card-id="question-2"] .cc-row[data-line-start="0"]'),
        empty: [...document.querySelectorAll('.cc-nav-item.is-empty')].map((e) => e.textContent),
        anchorCard: !!document.querySelector('.cc-card[data-card-id="anchor-0"]'),
      };
    });
    assert.deepEqual(more, { also: 'also answers Q3', third: true, empty: ['WeatherNo segments matched this anchor yet — a re-run assigns them'], anchorCard: false });
    assert.equal(await page.evaluate(() => window.__commands.filter((c) => c === 'warm_edge_model').length), 1, 'warmed once for the page');
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('exclude, undo and redo restore the exact cards; the editor state survives a save and reopen', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    const before = await cardsNow(page);
    await page.evaluate(() => { __page.setExportCompleted(true); });
    await page.click('.cc-theme[data-card-id="question-0"] .cc-row[data-group-id="g-ana"][data-line-start="6"] [data-cact="exclude"]');
    const after = await cardsNow(page);
    assert.equal(await page.evaluate(() => __page.exportCompleted()), false, 'the last export is no longer current');
    assert.notDeepEqual(after, before);
    assert.match(await page.textContent('#cc-removed'), /1 segment · not exported, ↺ to put back/);
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.deepEqual(await cardsNow(page), before);
    await page.evaluate(() => window.handleMenuAction('redo'));
    assert.deepEqual(await cardsNow(page), after);

    // A soundbite switched off and the Selects drag of subjects, then a save and a fresh open.
    await page.click('.cc-rail .cc-hero-row[data-group-id="g-bo"] [data-cact="toggle-hero"]');
    const removed = await page.$$eval('#cc-removed .cc-removed-item .cc-origin', (e) => e.map((x) => x.textContent));
    assert.deepEqual(removed, ['Soundbites', 'What did the farm mean?']);
    assert.match(await page.textContent('#cc-removed .cc-removed-count'), /^1 segment · 1 soundbite · not exported, ↺ to put back$/);
    await page.click('#cc-removed .cc-removed-item[data-group-id="g-bo"] [data-cact="toggle-hero"]');
    assert.equal(await page.evaluate(() => __page._getEditorState().hero_quotes.find((q) => q.group_id === 'g-bo').bite_excluded), false);
    assert.equal(await page.textContent('#status-step'), 'Undo: Include soundbite');
    await page.click('.cc-rail .cc-hero-row[data-group-id="g-bo"] [data-cact="toggle-hero"]');
    await page.evaluate(() => { __page.togglePinnedTheme('discovery-family-land'); __page._reorderSubjects('hero-quotes', ['g-bo', 'g-ana']); });
    const state = await page.evaluate(() => __page._getEditorState());
    await page.evaluate(() => __page.saveProject());
    const saved = readSaved(p.stp);
    assert.deepEqual(saved.excluded_segments, [{ group_id: 'g-ana', line_start: 6, line_end: 7, card_id: 'question-0' }]);
    assert.deepEqual(saved.subject_order, [{ card_id: 'hero-quotes', subject_ids: ['g-bo', 'g-ana'] }]);
    assert.equal(saved.hero_quotes.find((q) => q.group_id === 'g-bo').bite_excluded, true);
    assert.equal(await page.evaluate((stp) => __page.openProjectFromPicker(stp), p.stp), true);
    await page.waitForSelector('#analysis-concepts .cc-canvas');
    assert.deepEqual(await page.evaluate(() => __page._getEditorState()), state);

    // Installed as seven lists: pins are cleaned and a second copy of a quote merges.
    const load = await page.evaluate(() => {
      const texts = [];
      __page.showStatusMessage.replace((text) => texts.push(text));
      const st = __page._getEditorState();
      const q = st.hero_quotes[0];
      __page._setEditorState(st.card_order, st.subject_order, st.excluded_segments, [...st.hero_quotes, { ...q, soundbite_start: q.soundbite_start + 1 }],
        st.removed_hero_quotes, [' discovery-leaving ', 'discovery-leaving', 3, ''], st.off_interview_kept);
      return { texts, pins: __page._getPinnedThemes(), quotes: __page._getEditorState().hero_quotes.length };
    });
    assert.deepEqual(load, { texts: ['1 duplicate merged.'], pins: ['discovery-leaving'], quotes: 3 });
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('a keyboard walk through review mode cuts one bite and leaves one pause, both saved', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    await page.click('.cc-hero [data-cact="review"]');
    await page.waitForSelector('#review-mode:not([hidden]) .rv-words');
    assert.match(await page.textContent('#review-mode .rv-top'), /Reviewing soundbites1 of 3 · 0 cut/);
    await page.screenshot({ path: screenshotPath('review-mode.png') });
    // Held Ctrl or Alt, typing in a field, a confirmation: nothing happens.
    await page.keyboard.press('Control+x');
    await page.keyboard.press('Alt+ArrowRight');
    await page.evaluate(() => { const i = document.createElement('input'); i.id = 'tmp-field'; document.body.appendChild(i); i.focus(); });
    await page.keyboard.press('x');
    assert.equal(await page.evaluate(() => { const i = document.getElementById('tmp-field'); const v = i.value; i.remove(); return v; }), 'x');
    await page.evaluate(() => __page.showConfirmModal('Sure?', 'OK'));
    await page.keyboard.press('x');
    await page.click('#confirm-modal-overlay [data-act="cancel"]');
    assert.deepEqual(await page.evaluate(() => [__page._reviewSession().index, window.__plays.length, __page._getEditorState().hero_quotes.some((q) => q.bite_excluded)]), [0, 1, false]);
    await page.keyboard.press('x');
    await page.waitForFunction(() => __page._reviewSession().index === 1);
    assert.match(await page.textContent('#review-mode .rv-top'), /2 of 3 · 1 cut/);
    // The second bite ends by itself: the third starts a second later.
    await page.evaluate(() => window.__ended());
    await page.waitForFunction(() => __page._reviewSession().index === 2);
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#review-mode .rv-end');
    assert.equal(await page.textContent('#review-mode .rv-end'), 'That’s the last one.');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => __page.reviewIsActive()), false);
    assert.equal(await page.textContent('#status-step'), '3 auditioned · 1 cut');
    const plays = await page.evaluate(() => window.__plays);
    assert.deepEqual(plays.map((x) => x[1]), ['bite', 'bite', 'bite']);

    assert.equal(await page.evaluate(() => __page.reviewStart('suggestions')), true);
    assert.match(await page.textContent('#review-mode'), /Suggestion 1 of 1/);
    assert.match(await page.textContent('#review-mode'), /could not clear: a breath either side/);
    await page.keyboard.press('l');
    await page.waitForSelector('#review-mode .rv-end');
    await page.keyboard.press('Escape');
    await page.evaluate(() => __page.saveProject());
    const saved = readSaved(p.stp);
    const cut = saved.hero_quotes.filter((q) => q.bite_excluded === true);
    assert.equal(cut.length, 1);
    assert.deepEqual(saved.groups[0].region_kept, [{ kind: 'silence', start_secs: 48.5, end_secs: 49.7, decision: 'leave' }]);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('review with a subject filter that holds nothing names the total; no analysis, no review', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    const msg = await page.evaluate(() => {
      const texts = [];
      __page.showStatusMessage.replace((text) => texts.push(text));
      __page.filterAnalysisSubject('g-bo');
      __page.reviewStart('suggestions');
      __page.filterAnalysisSubject(null);
      __page.interviewGroups().forEach((g) => { g.analysis = null; });
      __page.reviewStart();
      return texts;
    });
    assert.deepEqual(msg, [`No pauses to hear for ${PWNED}. Clear the subject filter to review all 1.`, 'Analysis results aren’t loaded yet.']);

    // Clearing the workspace takes the cards and the views with it.
    await page.evaluate(() => { __page.switchAnalysisView('transcript'); __page.resetToEmptyState(); });
    assert.deepEqual(await page.evaluate(() => ({
      canvas: document.querySelectorAll('#analysis-concepts .cc-canvas').length, view: __page._getAnalysisView(),
      transcript: document.getElementById('analysis-transcript-view').hidden, lines: document.querySelectorAll('.t-line').length,
    })), { canvas: 0, view: 'concept', transcript: true, lines: 0 });
  } finally { await p.close(); }
});

test('theme chips: steered runs never ask; nine chips and a more-chip; tap order pins; anchors merge in any case; reopen preselects', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    assert.deepEqual(await page.evaluate(() => [__page.pickerArmForRun(), __page.pickerMaybeShow()]), [false, false], 'one brief question');
    // Twelve discovered themes and no steering.
    await page.evaluate(() => {
      __page.setBriefQuestions([]);
      __page.setThematicAnchors([]);
      const [g, bo] = __page.interviewGroups();
      bo.analysis.raw.segments = [];
      g.analysis.raw.segments = 'ABCDEFGHIJKL'.split('').map((c, i) => ({ lines: [i, i], question_indices: [], discovery_title: `Theme ${c}`, summary: '', confidence: 0.9 }));
      __page._setEditorState({});
      __page.pickerArmForRun();
      __page.pickerMaybeShow();
    });
    await page.waitForSelector('#theme-picker:not([hidden]) .tp-chip');
    const shown = await page.evaluate(() => ({
      chips: [...document.querySelectorAll('#theme-picker .tp-chip:not(.tp-more) .tp-chip-title')].map((e) => e.textContent),
      more: document.querySelector('#theme-picker .tp-more').textContent,
      heading: document.querySelector('#theme-picker .tp-heading').textContent,
    }));
    assert.equal(shown.chips.length, 9);
    assert.equal(shown.more, '+ 3 more…');
    assert.equal(shown.heading, 'Tobrel found 12 themes across 2 interviews.');
    for (const c of ['C', 'A', 'B']) await page.click(`#theme-picker .tp-chip[data-id="discovery-theme-${c.toLowerCase()}"]`);
    await page.screenshot({ path: screenshotPath('theme-chips.png') });
    // An anchor written meanwhile in another case: Theme B adds nothing but is still pinned.
    await page.evaluate(() => { __page.setThematicAnchors(['theme b']); window.__texts = []; __page.showStatusMessage.replace((x) => window.__texts.push(x)); });
    await page.click('#theme-picker [data-pact="anchors"]');
    const after = await page.evaluate(() => ({ pins: __page._getPinnedThemes(), anchors: __page.thematicAnchors(), texts: window.__texts, open: __page.pickerIsActive() }));
    assert.deepEqual(after.pins, ['discovery-theme-c', 'discovery-theme-a', 'discovery-theme-b']);
    assert.deepEqual(after.anchors, ['theme b', 'Theme C', 'Theme A']);
    assert.deepEqual(after.texts, ['2 anchors saved — a re-run will be steered by them.']);
    assert.equal(after.open, false);

    // A pin whose card has gone is not offered again.
    await page.evaluate(() => { __page.setPinnedThemes(['discovery-theme-c', 'discovery-gone', 'discovery-theme-a']); __page.pickerReopen(); });
    const on = await page.evaluate(() => [...document.querySelectorAll('#theme-picker .tp-chip.is-on')].map((e) => [e.dataset.id, e.querySelector('.tp-chip-pos').textContent]));
    assert.deepEqual(on, [['discovery-theme-a', '2'], ['discovery-theme-c', '1']]);
    assert.ok(p.logs.some((l) => l.startsWith('[PIN]') && l.includes('discovery-gone')), 'the inert pin is reported');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => __page.pickerIsActive()), false);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('the by-subject view shows question coverage; the transcript view tags lines, filters them and switches a speaker', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    await page.evaluate(() => { __page.setBriefQuestions(['What did the farm mean?', 'Who stayed?']); });
    await page.click('#btn-view-subject');
    const bs = await page.evaluate(() => ({
      coverage: [...document.querySelectorAll('#analysis-by-subject .bs-coverage')].map((e) => e.textContent),
      none: document.querySelectorAll('#analysis-by-subject .bs-none').length,
      names: [...document.querySelectorAll('#analysis-by-subject .bs-name')].map((e) => e.textContent),
      concepts: document.getElementById('analysis-concepts').hidden,
    }));
    assert.deepEqual(bs, { coverage: ['1/2', '1/2'], none: 2, names: ['Ana', PWNED], concepts: true });

    await page.click('#btn-view-transcript');
    const tags = () => page.evaluate(() => [...document.querySelectorAll('#transcript-full-body .t-line')]
      .map((l) => `${l.dataset.groupId}:${l.dataset.lineIdx}:${(l.querySelector('.t-tag') || {}).textContent || ''}`));
    const all = await tags();
    assert.equal(all.length, 16);
    assert.deepEqual(['g-ana:0', 'g-ana:4', 'g-ana:6', 'g-ana:8', 'g-ana:10'].map((k) => all.find((x) => x.startsWith(`${k}:`))),
      ['g-ana:0:★', 'g-ana:4:<img src…', 'g-ana:6:MULTI', 'g-ana:8:OTB', 'g-ana:10:Leaving']);
    await page.click('#transcript-filter-bar [data-value="question-0"]');
    assert.deepEqual((await tags()).map((x) => x.split(':').slice(0, 2).join(':')), ['g-ana:0', 'g-ana:1', 'g-ana:6', 'g-ana:7', 'g-bo:2', 'g-bo:3']);
    await page.click('#transcript-filter-bar [data-value="Unassigned"]');
    assert.deepEqual(await tags(), [], 'every line is on some card');
    await page.click('#transcript-filter-bar [data-value="All"]');
    await page.click('#transcript-full-body .t-line[data-group-id="g-ana"][data-line-idx="8"] .t-speaker');
    await page.click('#transcript-filter-bar [data-value="INTVW only"]');
    assert.deepEqual(await tags(), ['g-ana:8:OTB']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#analysis-transcript-view img').length), 0);
    const line = await until('the switched speaker saved', () => { const l = readSaved(p.stp).groups[0].transcript.lines[8]; return l.is_interviewer ? l : null; });
    assert.deepEqual([line.speaker, line._manual_speaker_override], ['INTVW', true]);
    await page.screenshot({ path: screenshotPath('transcript-view.png') });
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('crew talk: lines set where the answer starts and where the cut starts, and the cut carries them', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const doc = project();
  // Twelve seconds of crew talk over lines 8 and 9 (Outside the Brief, not off-interview).
  doc.groups[0].regions.push({ kind: 'production_talk', start_secs: 80, end_secs: 92, producer: 'analysis', verdict: 'abstained' });
  const p = await projectPage(doc);
  const { page } = p;
  try {
    await page.evaluate(() => {
      window.__decisions = [];
      const decide = window.__decideRegion;
      __page.decideRegion.replace((g, r, d, opts) => { window.__decisions.push([r.kind, d, opts]); decide(g, r, d); });
    });
    assert.equal(await page.evaluate(() => __page.reviewStart('suggestions')), true);
    await page.keyboard.press('ArrowRight');
    const head = await page.textContent('#review-mode .rv-top');
    assert.match(head, /Suggestion 2 of 2/);
    assert.match(head, /Production talk 12 s · 2 lines · Ana/);
    assert.match(await page.textContent('#review-mode'), /Click a line to set where the answer starts\. ⊘ on a line cuts from that line down\./);
    const lineTexts = await page.$$eval('#review-mode .rv-tline', (ls) => ls.map((l) => [l.dataset.line, l.classList.contains('is-context')]));
    assert.deepEqual(lineTexts, [['7', true], ['8', false], ['9', false], ['10', true]]);
    await page.click('#review-mode .rv-tline[data-line="8"] span');
    assert.equal(await page.textContent('#review-mode .rv-message'), 'Nothing to trim — that is where it starts.');
    await page.click('#review-mode .rv-tline[data-line="9"] span');
    assert.equal(await page.textContent('#review-mode .rv-length'), '10 s');
    await page.click('#review-mode .rv-tline[data-line="10"] .rv-strike');
    assert.equal(await page.textContent('#review-mode .rv-message'), 'It already ends above this line.');
    await page.screenshot({ path: screenshotPath('review-crew-talk.png') });
    await page.keyboard.press('x');
    await page.waitForSelector('#review-mode .rv-end');
    assert.match(await page.textContent('#review-mode'), /Every suggestion in this queue has been heard\. Each one keeps its put-back on its card\./);
    assert.deepEqual(await page.evaluate(() => window.__decisions), [['production_talk', 'cut', { cut_end_secs: 90 }]]);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('the row menu excludes a segment or takes a quote out of the Selects, leaving a removal record', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const p = await projectPage(project());
  const { page } = p;
  try {
    const menu = () => page.$$eval('#cc-menu button', (b) => b.map((x) => x.textContent));
    await page.click('.cc-theme[data-card-id="question-0"] .cc-row[data-group-id="g-bo"] .cc-text', { button: 'right' });
    assert.deepEqual(await menu(), ['Exclude segment', '★ Add to Selects'], 'a row that is not a quote offers to become one');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#cc-menu'), null);
    await page.click('.cc-theme[data-card-id="question-0"] .cc-row[data-group-id="g-ana"][data-line-start="0"] .cc-text', { button: 'right' });
    assert.deepEqual(await menu(), ['Exclude segment', '★ Remove from Selects']);
    await page.click('#cc-menu [data-mact="unstar"]');
    const st = await page.evaluate(() => __page._getEditorState());
    assert.deepEqual(st.hero_quotes.map((q) => `${q.group_id}:${q.line_start}`), ['g-ana:2', 'g-bo:0']);
    assert.deepEqual(st.removed_hero_quotes, [{ group_id: 'g-ana', line_start: 0, line_end: 1, soundbite_start: 0, soundbite_end: 8 }]);
    assert.equal(await page.textContent('#status-step'), 'Undo: Remove Hero Quote');
    assert.equal(await page.$$eval('.cc-rail .cc-hero-row', (r) => r.length), 2);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
