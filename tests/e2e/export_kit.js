// The Export tab's browser tests: a request fixture put on the page as the project it stands for.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { SOURCE_DIR } = require('./support');
const { fileRecord, groupRecord } = require('./records');

const REQUESTS = path.join(SOURCE_DIR, 'tests/fixtures/export/requests');
const readRequestFixture = (name) => JSON.parse(fs.readFileSync(path.join(REQUESTS, `${name}.json`), 'utf8'));
const LISTENING = ['listening_track', 'listening_track_origin', 'listening_track_channels'];

// The fixture's groups as the page holds them: the wire fields put back where the page keeps
// them (speech map, sync result, transcription source). `asProject` completes each group and
// file with the rest of a project record, so the core saves the project the page then holds;
// what a file does not say about its picture stays null rather than taking a camera's values.
function pageGroups(groups, { asProject = false } = {}) {
  return groups.map((wire) => {
    let g = JSON.parse(JSON.stringify(wire));
    if (asProject) {
      g = { ...groupRecord(g.id, g.subject_name, [], null), ...g };
      g.files = g.files.map((f) => ({ ...fileRecord(f.path), frame_rate: null, resolution: null, ...f }));
    }
    if (wire.speech_map_entries) g.speech_map = { entries: wire.speech_map_entries };
    if (wire.file_offsets || wire.sync_reference_file || wire.refusals || wire.lane_offsets_manual) {
      g.sync_result = { file_offsets: wire.file_offsets, reference_file: wire.sync_reference_file, refusals: wire.refusals,
        lane_offsets_manual: wire.lane_offsets_manual };
    }
    if (wire.transcription_lane_ids) g.transcription_source = { lane_ids: wire.transcription_lane_ids };
    return g;
  });
}

// Puts the fixture's project on an open page and shows the Export tab. The card editor, the roll
// track audition (its channel per roll, a pre-export listen with nothing left to hear) and the
// thresholds answer through the page functions the tab reads them by.
async function putFixtureProject(page, fixture, { asProject = false } = {}) {
  await page.evaluate(({ f, groups, listening }) => {
    const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
    const byPath = new Map();
    for (const g of f.groups) for (const file of g.files || []) byPath.set(file.path, file);
    __page.setInterviewGroups(clone(groups));
    __page.buildMergedCards.replace(() => clone(f.cards));
    __page._getEditorState.replace(() => ({ card_order: clone(f.cardOrder), subject_order: clone(f.subjectOrder), excluded_segments: clone(f.excludedSegments) }));
    __page.setProjectMode(f.projectMode);
    __page.effectiveThresholds.replace((g) => ({ silence_threshold: (f.groups.find((x) => x.id === g.id) || {}).silence_threshold_secs }));
    Object.assign(__page.TrackAudition, {
      ensureBeforeExport: async () => {},
      wireFor: (file) => Object.fromEntries(listening.filter((k) => (byPath.get(file.path) || {})[k] !== undefined).map((k) => [k, byPath.get(file.path)[k]])),
    });
    __page.setBriefQuestions(clone(f.briefQuestions));
    __page.setThematicAnchors(clone(f.thematicAnchors));
    __page.setProjectScripts(clone(f.scripts) || []);
    __page.setProjectPausePolicy(clone(f.pausePolicy));
    if (f.includeNonPrimaryAudio !== undefined) __page.setIncludeNonPrimaryAudio(f.includeNonPrimaryAudio);
    __page.setBrollRecord(f.broll ? clone(f.broll) : null);
    if (f.projectName !== undefined) document.getElementById('project-name').textContent = f.projectName;
    __page.switchTab('export');
  }, { f: fixture, groups: pageGroups(fixture.groups, { asProject }), listening: LISTENING });
}

module.exports = { REQUESTS, readRequestFixture, pageGroups, putFixtureProject };
