'use strict';

// The ingest workspace with every module on the page at once: a project of two groups opens,
// the timeline draws both, selecting a group shows its inspector and the drawer's group face,
// a tile opens clip focus with the listening tool's toolbar, and the timeline's sync badge hands
// the drawer and the inspector over to the other group. No module may throw into the page, and
// none of the guarded calls between modules may fail on the way (they log "… failed:" then).
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, sharedForTests } = require('./support');
const { PNG, WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });

// A roll with good timecode.
const roll = (p, extra = {}) => fileRecord(p, { timecode_start: '10:00:00:00', timecode_status: 'ok', timecode_source: 'container', has_valid_tc: true, ...extra });

const entry = (p, ms, origin, extra = {}) => ({
  file_path: p, offset_ms: ms, offset_frames: Math.round(ms / 40), confidence: 0.9, excluded: false,
  manual_sync_required: false, placement_method: origin === 'tc_derived' ? 'timecode' : 'audio_match', offset_origin: origin, ...extra,
});

// Ana: two cameras and a recorder placed by sync; the second camera's audio moved it from its
// timecode, so it is to check by ear, while the recorder's strong lock needs nothing.
// Bo: one camera's two consecutive rolls, placed by their own timecode.
function twoGroupProject() {
  const a = roll('/m/ana_a.mov', { lane_id: 'reel:A' });
  const b = roll('/m/ana_b.mov', { lane_id: 'reel:B' });
  const r = roll('/m/ana_r.wav', { lane_id: 'audio:ZOOM', file_type: 'audio', frame_rate: null, codec: 'pcm_s24le', audio_track_count: 2 });
  const b1 = roll('/m/bo_1.mov', { lane_id: 'reel:C', timecode_start: '11:00:00:00' });
  const b2 = roll('/m/bo_2.mov', { lane_id: 'reel:C', timecode_start: '11:01:00:00' });
  const groups = [
    groupRecord('g-ana', 'Ana', [a, b, r], {
      status: 'confirmed', confidence: 90, reference_file: a.path, confidence_status: 'confirmed', lane_offsets_manual: {},
      file_offsets: [entry(a.path, 0, 'reference'), entry(b.path, 2000, 'phat_placed'), entry(r.path, 0, 'phat_placed')],
      drift_reports: { [b.path]: { measured_delta_secs: 0, measured_against: a.path, max_disagreement_frames: 1.4 } },
      verification_reports: {},
    }),
    groupRecord('g-bo', 'Bo', [b1, b2], {
      status: 'confirmed', confidence: 100, reference_file: b1.path, placement: 'timecode', lane_offsets_manual: {},
      file_offsets: [entry(b1.path, 0, 'tc_derived'), entry(b2.path, 60000, 'tc_derived')],
    }),
  ];
  return projectRecord(groups, { project_name: 'Walk' });
}

const TABLE = {
  ...WORKSPACE_ANSWERS, get_default_project_path: { result: '/m/tobrel.stp' },
  derive_lane_ids: { result: {} }, read_bwf_track_labels: { result: ['Mix', 'Lav'] },
  get_video_audio_tracks: { result: [{ stream_index: 1, label: 'Stereo' }] },
  extract_frame_at_time: { result: PNG }, extract_frame_grab: { result: '/c/thumb.jpg' }, read_file_as_data_uri: { result: PNG }, inspect_waveform: { result: PNG },
  // Clip focus shows the clip's picture panel, which lists its media as playable.
  register_playable: { result: null }, clear_playable: { result: null }, playback_ltc_mask_count: { result: 0 },
};

const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());

test('a two-group project walks from the list to the inspector, the drawer, clip focus and back through the timeline', async () => {
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, { fake: { table: TABLE, storage: { tobrel_welcome_seen: '1' } } });
  const failures = [];
  page.on('console', (m) => { if (/ failed:/.test(m.text())) failures.push(m.text()); });
  try {
    await page.waitForFunction(() => !!window.__page && __page.openProjectFromPicker.provided && typeof __page.updateSyncDrawer === 'function');
    await openFakeProject(page, twoGroupProject(), '/p/Walk.stp');

    // The timeline draws both groups with their badges from the shared placement rules.
    await page.waitForSelector('#timeline-container .tl-block[data-group-id="g-bo"]');
    const blocks = await page.$$eval('#timeline-container .tl-block', (els) => els.map((e) => [
      e.dataset.groupId, e.querySelector('.tl-name').textContent, e.querySelector('.tl-sync-badge').textContent,
    ]));
    assert.deepEqual(blocks, [['g-ana', 'Ana', 'Check by ear · 1 clip'], ['g-bo', 'Bo', 'Placed by timecode']]);

    // Selecting Ana in the sources list: her inspector and the drawer's group face.
    await page.click('#sources-list .group-block[data-group-id="g-ana"] .group-header');
    await page.waitForFunction(() => __page._syncDrawerGroupId() === 'g-ana');
    await page.waitForFunction(() => document.getElementById('inspector-title').textContent === 'Ana');
    assert.equal(await text(page, '#inspector-kind'), 'Interview group');
    assert.match(await text(page, '#inspector-content'), /1 clip to verify/);
    assert.equal(await page.$eval('#sync-drawer-title', (e) => e.lastChild.textContent), 'Ana · all cameras');
    assert.equal(await text(page, '#sync-status-line'), '1 clip to verify');
    assert.equal(await page.$eval('#tab-view-ingest', (e) => e.classList.contains('drawer-live')), true);
    await page.waitForSelector('#sync-frames-row .tile-still');
    assert.deepEqual(await page.$$eval('#sync-frames-row .tile-label', (els) => els.map((e) => e.textContent)), ['CAM A', 'CAM B', 'Audio']);
    assert.equal(await page.$eval('#timeline-container .tl-block[data-group-id="g-ana"]', (e) => e.classList.contains('is-drawer-group')), true);

    // The second camera's tile opens clip focus, drawn with the listening tool's toolbar.
    await page.click('#sync-frames-row .tile-box[data-index="1"]');
    await page.waitForSelector('#sync-clipfocus:not([hidden]) #clipfocus-toolbar');
    assert.equal(await text(page, '#sync-clipfocus .clipfocus-name'), 'ana_b.mov');
    assert.deepEqual(await page.$$eval('#clipfocus-toolbar .cft-label', (els) => els.map((e) => e.textContent)).then((l) => l.slice(0, 2)), ['Output', 'Zoom']);
    assert.equal(await page.$eval('#sync-drawer-body', (e) => e.hidden || getComputedStyle(e).display === 'none'), true);

    // Bo's badge on the timeline hands the drawer over: clip focus ends, Bo's face and inspector show.
    await page.click('#timeline-container .tl-block[data-group-id="g-bo"] .tl-sync-badge');
    await page.waitForFunction(() => __page._syncDrawerGroupId() === 'g-bo');
    await page.waitForSelector('#sync-clipfocus', { state: 'hidden' });
    assert.equal(await text(page, '#sync-status-line'), 'Placed by timecode — nothing to sync');
    assert.equal(await page.$eval('#sync-confirm-btn', (e) => e.hidden), true);
    await page.waitForFunction(() => document.getElementById('inspector-title').textContent === 'Bo');
    assert.match(await text(page, '#inspector-content'), /Placed by timecode — nothing to sync/);

    assert.equal(await page.$eval('#timeline-container .tl-block[data-group-id="g-ana"]', (e) => e.classList.contains('is-drawer-group')), false);

    assert.deepEqual(errors, []);
    assert.deepEqual(failures, []);
  } finally {
    await context.close();
  }
});
