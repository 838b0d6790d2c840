// Drawing the sync timeline in headless Chromium: a project of GROUPS groups with CLIPS clips in
// all (defaults 50 and 600: two cameras and two recorders per group, every clip placed by a
// recorded sync answer, every block open) is drawn again inside one animation frame after
// another. Each frame is timed from the start of renderTimeline to the next animation frame, so
// the page's script, style, layout and paint all count (the browser rounds this up to whole
// display frames of 16.7 ms); the browser's own record of frames over 50 ms (long animation
// frames, with their full duration) is read beside it. Lanes are drawn for the blocks near the
// view, so the same frames are also timed in a window tall enough to show all 600 clips at once.
// Target: p90 frame under 50 ms.
// Side by side: the same frames with only the placement maths (buildTracks for every group),
// the share of the time that is the module's own arithmetic, empty frames (the floor), and as
// many plain divs as the timeline draws elements (the pace of the machine at hand).
'use strict';

const path = require('node:path');
const support = require(path.join(__dirname, '..', 'tests', 'e2e', 'support.js'));

const GROUPS = Number(process.env.TIMELINE_GROUPS || 50);
const CLIPS = Number(process.env.TIMELINE_CLIPS || 600);
const FRAMES = Number(process.env.TIMELINE_FRAMES || 40);
const TARGET_MS = 50;

function tc(secs) {
  const two = (n) => String(n).padStart(2, '0');
  const s = Math.floor(secs);
  return `${two(Math.floor(s / 3600) % 24)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}:00`;
}

function makeProject() {
  const groups = [];
  const perGroup = Math.floor(CLIPS / GROUPS);
  for (let g = 0; g < GROUPS; g++) {
    const files = [];
    const offsets = [];
    const drift = {};
    const base = 9 * 3600 + g * 1800;
    for (let i = 0; i < perGroup; i++) {
      const lane = ['A', 'B', 'R'][i % 3];
      const audio = lane === 'R';
      const p = `/shoot/day1/G${g}/${lane}${String(i).padStart(3, '0')}_C${String(i).padStart(3, '0')}.${audio ? 'wav' : 'mov'}`;
      const start = Math.floor(i / 3) * 300 + (lane === 'B' ? 2 : 0);
      files.push({
        path: p, filename: p.split('/').pop(), file_type: audio ? 'audio' : 'video', duration_secs: 280, frame_rate: 25,
        timecode_start: tc(base + start), timecode_status: 'ok', lane_id: audio ? 'audio:ZOOM' : `reel:${lane}`,
        lane_assignment_origin: 'Auto', audio_track_count: 2,
      });
      offsets.push({ file_path: p, offset_frames: start * 25, offset_ms: start * 1000 + (i % 5) * 13, confidence: 0.5,
        excluded: i % 17 === 5, placement_method: i ? 'audio_match' : 'mst_root', offset_origin: i ? 'phat_placed' : 'reference',
        manual_sync_required: false, lane_relative_offset_secs: 0, start_secs: null, placement_drift_secs: null });
      if (i % 4 === 1) drift[p] = { segments: [], max_disagreement_frames: 1.5, detected: true };
    }
    groups.push({
      id: `g-${g}`, subject_name: `Subject ${g}`, short_code: `S${String(g).padStart(2, '0')}`, files,
      sync_result: { status: 'approximate', confidence: 80, reference_file: files[0].path, file_offsets: offsets,
        drift_reports: drift, verification_reports: {}, refusals: [], confidence_status: 'review_recommended' },
      transcript: null, analysis: null,
    });
  }
  return { version: 1, project_name: 'Bench', project_type: 'documentary', project_mode: 'observational', groups };
}

function stats(values) {
  const s = values.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
}

async function main() {
  const server = await support.startStaticServer();
  const browser = await support.launchBrowser();
  try {
    const table = { check_ffprobe: { result: null }, get_last_project_path: { result: null }, save_project: { result: null },
      get_local_cache_dir: { result: '/tmp/tobrel-bench-cache' } };
    const { context, page, errors } = await support.openPage(browser, server.url, { fake: { table, storage: { tobrel_welcome_seen: '1' } } });
    await page.waitForFunction(() => !!window.__page && typeof __page.renderTimeline === 'function' && !!window.__page && typeof __page.projectEpoch === 'function');
    await page.evaluate(async (p) => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => (c === 'load_project' ? Promise.resolve(p) : invoke(c, a));
      await __page.openProjectFromPicker('/shoot/Bench.stp');
      window.tobrelBridge.invoke = invoke;
    }, makeProject());
    const drawn = await page.evaluate(() => ({ blocks: document.querySelectorAll('.tl-block:not(.is-folded)').length,
      clips: document.querySelectorAll('.tl-clip').length }));
    const timed = (mode) => page.evaluate(async ({ frames, mode }) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const out = { frame: [], sync: [], long: [] };
      const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) out.long.push(e.duration); });
      observer.observe({ type: 'long-animation-frame' });
      for (let i = 0; i < frames; i++) {
        // Drawn inside an animation frame; the frame ends when the next one begins (after paint).
        const t0 = await new Promise((r) => requestAnimationFrame(() => {
          const t = performance.now();
          if (mode === 'draw') __page.renderTimeline();
          else if (mode === 'plain') {
            const c = document.getElementById('timeline-container');
            c.innerHTML = window.__plainHtml || (window.__plainHtml = Array.from({ length: window.__plainCount }, (_, k) => `<div style="height:10px">clip ${k}</div>`).join(''));
          }
          else if (mode === 'maths') for (const g of __page.interviewGroups()) __page.TobrelTimeline.buildTracks(g);
          void document.body.getBoundingClientRect().height;
          out.sync.push(performance.now() - t);
          r(t);
        }));
        await frame();
        out.frame.push(performance.now() - t0);
      }
      await frame();
      await new Promise((r) => setTimeout(r, 50));
      observer.disconnect();
      return out;
    }, { frames: FRAMES, mode });
    await page.evaluate(() => {
      // Zoom as the wheel sets it: ten steps in from 1.
      window.__setZoomForBench = (z) => {
        const el = document.getElementById('timeline-container');
        let guard = 0;
        while (Math.abs(__page.timelineZoomLevel() - z) > 1e-9 && guard++ < 40) {
          el.dispatchEvent(new WheelEvent('wheel', { deltaY: __page.timelineZoomLevel() < z ? -100 : 100, ctrlKey: true, bubbles: true, cancelable: true }));
        }
      };
    });
    await timed('draw'); // warm-up
    const one = await timed('draw');
    const mathsRun = await timed('maths');
    await page.evaluate(() => window.__setZoomForBench(1.1 ** 10));
    const zoomedRun = await timed('draw');
    const atOne = stats(one.frame);
    const zoomed = stats(zoomedRun.frame);
    const ms = (v) => `${v.toFixed(1)} ms`;
    console.log(`timeline drawing: ${GROUPS} groups, ${drawn.clips} clips drawn in ${drawn.blocks} open blocks, ${FRAMES} frames each, ` +
      `load average ${require('node:os').loadavg()[0].toFixed(1)}`);
    const line = (name, s) => console.log(`  ${name.padEnd(34)} median ${ms(s.median)}  p90 ${ms(s.p90)}  max ${ms(s.max)}`);
    const longs = (name, run) => console.log(`  ${name.padEnd(34)} ${run.long.length} of ${FRAMES} frames over 50 ms` +
      (run.long.length ? ` (longest ${ms(Math.max(...run.long))})` : ''));
    line('frame with a full redraw, zoom 1', atOne);
    line('  of it script, style and layout', stats(one.sync));
    longs('  long animation frames', one);
    line('frame with a full redraw, zoom 259%', zoomed);
    line('  of it script, style and layout', stats(zoomedRun.sync));
    longs('  long animation frames', zoomedRun);
    line('frame with placement maths only', stats(mathsRun.frame));
    line('  of it the maths', stats(mathsRun.sync));
    line('an empty frame (floor)', stats((await timed('none')).frame));
    // The machine's own pace: as many plain one-line divs as the timeline drew elements.
    const nodes = await page.evaluate(() => document.querySelectorAll('#timeline-container *').length);
    await page.evaluate((n) => { window.__plainCount = n; }, nodes);
    const plain = await timed('plain');
    line(`${nodes} plain divs drawn instead`, stats(plain.frame));
    line('  of it script, style and layout', stats(plain.sync));
    await page.evaluate(() => __page.renderTimeline());
    // A window tall enough to hold every block: all 50 groups' lanes drawn in each frame.
    await page.evaluate(() => __page.resetTimelineZoom());
    await page.setViewportSize({ width: 1440, height: 12000 });
    await page.evaluate(() => __page.renderTimeline());
    const everyClip = await page.evaluate(() => document.querySelectorAll('#timeline-container .tl-clip').length);
    const all = await timed('draw');
    line(`frame with all ${everyClip} clips drawn`, stats(all.frame));
    line('  of it script, style and layout', stats(all.sync));
    longs('  long animation frames', all);
    const ok = atOne.p90 < TARGET_MS && zoomed.p90 < TARGET_MS;
    console.log(`  target: p90 frame under ${TARGET_MS} ms: ${ok ? 'met' : 'NOT met'}`);
    if (errors.length) console.log(`  page errors: ${errors.join('; ')}`);
    await context.close();
    process.exitCode = ok && !errors.length ? 0 : 1;
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 2; });
