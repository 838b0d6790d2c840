// The native player bench: mounts the native single-view player's picture over a dashed rectangle
// of this page and starts picture and a 1 kHz click on one host instant, with no correction loop,
// so an operator can judge by eye and ear whether the counter sits on the click. The "n2c" mode
// runs the real single-view front end against the native player and records how many lanes and
// engines it keeps alive while the offset is nudged and the window resized. Not one of the
// program's screens. Pure parts are exported as VPNative.
import { SyncListen, VideoPlayback } from '../ingest/sync-slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const CLIPS = Object.freeze([
  Object.freeze({ file: 'counter_2997.mov', fps: 30000 / 1001, label: '29.97' }),
  Object.freeze({ file: 'counter_25.mov', fps: 25, label: '25' }),
  Object.freeze({ file: 'counter_23976.mov', fps: 24000 / 1001, label: '23.976' }),
  Object.freeze({ file: 'big.mov', fps: 25, label: '25 (4K, 4.11 GiB)' }),
]);
const START_LEAD_SECS = 0.35;
const NUDGE_LEAD_SECS = 0.25;
const RESIZE_SETTLE_MS = 120;
const REPORT_EVERY_MS = 500;
const N2C_CLIP = 'n2c_av.mp4';
const N2C_REF = 'n2c_ref.wav';
const N2C_DELAYED = Object.freeze(['extract_playback_segment', 'native_audio_load']);
const N2C_DELAY_MS = 250;

const finite = (x) => typeof x === 'number' && Number.isFinite(x);

function nudge(frames, fps) {
  const deltaSecs = frames / fps;
  return { deltaSecs, logText: `nudge ${frames > 0 ? '+' : ''}${frames} frame(s) = ${(deltaSecs * 1000).toFixed(1)} ms` };
}

function reportText(r) {
  const rows = [
    ['mounted', String(!!r.mounted)],
    ['item time', finite(r.itemSecs) ? `${r.itemSecs.toFixed(3)} s` : '—'],
    ['since start', finite(r.sinceStartSecs) ? `${r.sinceStartSecs.toFixed(3)} s` : '—'],
    ['residual', finite(r.offsetResidualSecs) ? `${(r.offsetResidualSecs * 1000).toFixed(1)} ms (informational only)` : '—'],
    ['re-locks', String(r.seeks ?? 0)],
    ['appkit rect', JSON.stringify(r.appkitRect ?? null)],
  ];
  const width = Math.max(...rows.map(([k]) => k.length));
  return rows.map(([k, v]) => `${k.padEnd(width)} : ${v}`).join('\n') + `\n\n${r.note ?? ''}`;
}

// The n2c reduction over the lane records.
function reduceLaneCounts(records) {
  const list = Array.isArray(records) ? records : [];
  const num = (x) => (finite(x) ? x : 0);
  const audible = (r) => {
    const p = r.dump && r.dump.player;
    return num(r.playing) + (p && p.exists && !p.muted && p.volume > 0 ? 1 : 0);
  };
  const authorities = [];
  for (const r of list) if (!authorities.includes(r.authority ?? null)) authorities.push(r.authority ?? null);
  return {
    maxAttached: Math.max(0, ...list.map((r) => num(r.attached))),
    maxPlaying: Math.max(0, ...list.map((r) => num(r.playing))),
    maxAudible: Math.max(0, ...list.map(audible)),
    maxEngines: Math.max(0, ...list.map((r) => num(r.dump && r.dump.enginesAlive))),
    authorities,
    authorityChanged: list.length > 1 && list.some((r) => (r.authority ?? null) !== (list[0].authority ?? null)),
  };
}

function n2cVerdict(state) {
  const s = state || {};
  if (s.rolling && !s.lastError) return 'N2c HARNESS PASS — rolling, no error';
  return `N2c HARNESS FAIL — ${s.lastError || 'not rolling'}`;
}

// A window resize storm settles once: hidden at the first event, placed when quiet for 120 ms.
function resizeSettler({ hide, place, schedule = setTimeout, cancel = clearTimeout, settleMs = RESIZE_SETTLE_MS }) {
  let timer = null;
  return function onResize() {
    if (timer === null) hide();
    else cancel(timer);
    timer = schedule(() => { timer = null; place(); }, settleMs);
  };
}

const api = {
  CLIPS, START_LEAD_SECS, NUDGE_LEAD_SECS, RESIZE_SETTLE_MS, N2C_CLIP, N2C_REF, N2C_DELAYED, N2C_DELAY_MS,
  nudge, reportText, reduceLaneCounts, n2cVerdict, resizeSettler,
};
if (!(typeof document === 'undefined' || !document.getElementById)) {
  root.addEventListener('DOMContentLoaded', () => {
    if (document.getElementById('vpn-rect')) startPage(root);
  });

  function startPage(win) {
    const $ = (id) => document.getElementById(id);
    const loadedAt = performance.now();
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const st = { fixtureDir: '', mounted: false, started: false, hidden: false, reportTimer: null };

    function logLine(text) {
      const line = document.createElement('div');
      line.textContent = `[${((performance.now() - loadedAt) / 1000).toFixed(2)}] ${text}`;
      $('vpn-log').appendChild(line);
      $('vpn-log').scrollTop = $('vpn-log').scrollHeight;
    }
    function status(text) { $('vpn-status').textContent = text; }

    async function raw(command, args) {
      const bridge = win.tobrelBridge;
      if (!bridge || typeof bridge.invoke !== 'function') throw new Error('no IPC bridge');
      return win.tobrelInvoke ? win.tobrelInvoke(command, args || {}) : bridge.invoke(command, args || {});
    }
    async function call(command, args) {
      if (!win.tobrelBridge || typeof win.tobrelBridge.invoke !== 'function') {
        logLine(`✗ ${command}: this page must run inside the Tobrel app (VP_NATIVE=1)`);
        status('FAILED — this page must run inside the Tobrel app (VP_NATIVE=1)');
        return { ok: false, error: 'no IPC bridge' };
      }
      try {
        return { ok: true, value: await raw(command, args) };
      } catch (e) {
        const message = win.tobrelErrorText ? win.tobrelErrorText(e) : String(e && e.message ? e.message : e);
        logLine(`✗ ${command}: ${message}`);
        status(`FAILED — ${message}`);
        return { ok: false, error: message };
      }
    }
    // Marks go out without waiting for the answer.
    function mark(stage, extra) {
      const line = JSON.stringify({ kind: 'vpn', ts: Date.now(), stage, ...(extra || {}) });
      Promise.resolve().then(() => raw('vp_spike_append', { line })).catch(() => {});
    }
    win.addEventListener('error', (e) => mark('ERROR', { message: String(e.message) }));
    win.addEventListener('unhandledrejection', (e) => {
      mark('UNHANDLED_REJECTION', { message: String(e.reason && e.reason.message ? e.reason.message : e.reason) });
    });

    const box = () => {
      const r = $('vpn-rect').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    };
    const selected = () => CLIPS[$('vpn-clip').selectedIndex] || CLIPS[0];

    // ---- manual controls ----
    async function mount() {
      const b = box();
      const r = await call('native_spike_mount', b);
      if (!r.ok) return false;
      st.mounted = true;
      logLine(`mounted: css ${JSON.stringify(b)} → appkit ${JSON.stringify(r.value && r.value.appkitRect)}`);
      status('mounted — press LOAD');
      return true;
    }
    async function load() {
      if (!st.mounted) { logLine('mount first'); return false; }
      const clip = selected();
      const r = await call('native_spike_load', { path: `${st.fixtureDir}/${clip.file}` });
      if (!r.ok) return false;
      // The movie opens asynchronously and a start before it is ready is refused.
      for (let i = 0; i < 100; i++) {
        const ready = await call('native_ready');
        if (!ready.ok || ready.value.failed) return false;
        if (ready.value.ready) break;
        await sleep(100);
      }
      // The click is the reference the picture is judged against; the lanes' load would drop it,
      // so it is built after the movie.
      const click = await call('native_audio_click');
      logLine(`loaded ${clip.file}${click.ok ? ' with the click' : ' (no click)'}`);
      status('loaded — press START');
      return true;
    }
    async function start() {
      const r = await call('native_spike_start', { leadSecs: START_LEAD_SECS });
      if (!r.ok) return false;
      st.started = true;
      status('ROLLING — watch the counter against the click. No loop is running.');
      clearInterval(st.reportTimer);
      st.reportTimer = setInterval(refreshReport, REPORT_EVERY_MS);
      return true;
    }
    async function refreshReport() {
      const r = await call('native_spike_report');
      if (r.ok) $('vpn-report').textContent = reportText(r.value || {});
      return r.ok ? r.value : null;
    }
    async function nudgeBy(frames) {
      if (!st.started) { logLine('start first'); return false; }
      const n = nudge(frames, selected().fps);
      const r = await call('native_spike_seek', { deltaSecs: n.deltaSecs, leadSecs: NUDGE_LEAD_SECS });
      if (r.ok) logLine(n.logText);
      return r.ok;
    }
    async function toggleHidden() {
      const want = !st.hidden;
      const r = await call('native_spike_hidden', { hidden: want });
      if (r.ok) st.hidden = want;
    }
    async function teardown() {
      await call('native_spike_teardown');
      st.mounted = st.started = st.hidden = false;
      clearInterval(st.reportTimer);
      st.reportTimer = null;
      status('torn down — the dashed rectangle should be visible and the page fully usable again');
    }

    const onResize = resizeSettler({
      hide: () => { if (st.mounted && !st.hidden) call('native_spike_hidden', { hidden: true }); },
      place: async () => {
        if (!st.mounted) return;
        await call('native_spike_rect', box());
        if (!st.hidden) await call('native_spike_hidden', { hidden: false });
      },
    });
    win.addEventListener('resize', () => { if (st.mounted) onResize(); });
    win.addEventListener('scroll', () => { if (st.mounted) call('native_spike_rect', box()); });

    for (const c of CLIPS) {
      const o = document.createElement('option');
      o.textContent = `${c.file} — ${c.label}`;
      $('vpn-clip').appendChild(o);
    }
    $('vpn-mount').addEventListener('click', mount);
    $('vpn-load').addEventListener('click', load);
    $('vpn-start').addEventListener('click', start);
    $('vpn-back1').addEventListener('click', () => nudgeBy(-1));
    $('vpn-fwd1').addEventListener('click', () => nudgeBy(1));
    $('vpn-back10').addEventListener('click', () => nudgeBy(-10));
    $('vpn-fwd10').addEventListener('click', () => nudgeBy(10));
    $('vpn-hide').addEventListener('click', toggleHidden);
    $('vpn-teardown').addEventListener('click', teardown);

    // ---- start-up ----
    async function probe(stage, css) {
      const r = await call('native_geometry_probe', css ? { css } : {});
      mark(stage, r.ok ? { probe: r.value } : { failed: true });
      return r.ok ? r.value : null;
    }
    async function reportMark(stage) {
      const r = await call('native_spike_report');
      if (r.ok) $('vpn-report').textContent = reportText(r.value || {});
      mark(stage, r.ok ? { report: r.value } : { failed: true });
    }

    async function startUp() {
      const auto = new URLSearchParams(win.location.hash.replace(/^#/, '')).get('auto');
      if (auto === 'n2c') { await runN2c(); return; }
      if (auto === '1') {
        await mount();
        await probe('auto:geometry', box());
        await sleep(700);
        await probe('auto:geometry-settled', box());
      }
      const env = await call('vp_spike_env');
      if (!env.ok) { status('FATAL — cannot reach the app (run with VP_NATIVE=1)'); return; }
      if (!env.value || !env.value.exists) { status('NO FIXTURES — run: bash scripts/vp-spike-fixtures.sh'); return; }
      st.fixtureDir = env.value.fixture_dir;
      // A movie loads only once it is open for playback.
      const reg = await call('vp_spike_register_fixtures');
      if (reg.ok) logLine(`registered ${reg.value} fixture(s) for playback`);
      status('ready — press MOUNT');
      if (auto !== '1') return;
      mark('auto:start', { fixtureDir: st.fixtureDir });
      const mounted = await mount();
      mark('auto:mounted', { mounted });
      if (!mounted) return;
      $('vpn-clip').selectedIndex = 0;
      const loaded = await load();
      mark('auto:loaded', { loaded });
      if (!loaded) return;
      const started = await start();
      mark('auto:started', { started });
      if (!started) return;
      await sleep(4000);
      await reportMark('auto:report');
      await nudgeBy(-12);
      await sleep(2500);
      await reportMark('auto:after-nudge');
      await nudgeBy(12);
      // The nudge lands after its lead and the seek: the report reads the restored picture.
      await sleep(1500);
      await reportMark('auto:nudge-restored');
      status('AUTO RUN COMPLETE — offset restored to 0. The counter should sit ON the click.');
      mark('auto:done');
    }

    // ---- n2c ----
    async function runN2c() {
      const env = await call('vp_spike_env');
      const dir = env.ok && env.value ? env.value.fixture_dir : '';
      const clipPath = `${dir}/${N2C_CLIP}`;
      let lockNudge = 0;
      const geom = {
        mode: 'adjust', clipPath, clipName: N2C_CLIP, clipDur: 12, refPath: `${dir}/${N2C_REF}`, refDur: 40,
        refLabel: 'ref', winStart: 0, winSpan: 12, lockSecs: 0, fps: 25, getLock: () => lockNudge,
      };
      const transport = { playing: false, origin: 0 };
      const nowSecs = () => performance.now() / 1000;
      const ctx = { get currentTime() { return nowSecs(); }, baseLatency: 0.002, outputLatency: 0.001, state: 'running' };
      // The listen tool this page does not load: the front end asks its transport of this one.
      Object.assign(SyncListen, {
        isPlaying: () => transport.playing,
        isLooping: () => true,
        // Both spellings of the window: the listen tool's own transport answers start and len.
        transport: () => (transport.playing
          ? { ctx, t0: transport.origin, listenStart: 0, listenDur: 12, start: 0, len: 12, playing: true } : null),
        listenWindow: () => ({ start: 0, dur: 12 }),
        setPlayheadOrigin: (secs) => { if (finite(secs)) transport.origin = secs; return true; },
        playhead: () => (transport.playing ? Math.max(0, nowSecs() - transport.origin) % 12 : 0),
        audioSourceCount: () => 0,
        stop: (why) => { transport.playing = false; mark('n2c:transport-stopped', { why: why ?? null }); },
      });
      const vp = VideoPlayback;
      if (!vp || typeof vp.setStage !== 'function') {
        mark('n2c:FAIL', { reason: 'video-playback.js did not publish its API' });
        status('N2c HARNESS FAIL — video-playback.js did not publish its API');
        return;
      }
      const snapshot = () => { try { return vp._state() || {}; } catch (e) { return { lastError: `_state threw: ${e.message}` }; } };
      vp.setStage(geom, { file: { path: clipPath, filename: N2C_CLIP, codec: 'h264', frame_rate: 25, duration_secs: 12 }, refFile: null });
      mark('n2c:after-setStage', { state: snapshot() });
      transport.playing = true;
      transport.origin = nowSecs() + 0.12;
      vp.onSlvPlay();
      for (let i = 0; i < 60; i++) {
        const s = snapshot();
        if (s.rolling || s.lastError) break;
        await sleep(250);
      }
      // From here on, slow the two calls that race a restart, as a loaded machine would.
      if (win.tobrelInvoke && !win.tobrelInvoke.__n2cDelayed) {
        const inner = win.tobrelInvoke;
        const delayed = async (command, args) => {
          if (N2C_DELAYED.includes(command)) await sleep(N2C_DELAY_MS);
          return inner(command, args);
        };
        delayed.__n2cDelayed = true;
        win.tobrelInvoke = delayed;
      }
      const counts = [];
      const record = async (extra) => {
        const nodes = await call('native_audio_nodes');
        const dump = await call('native_audible_dump');
        const s = snapshot();
        counts.push({
          attached: nodes.ok ? nodes.value.attached : null, playing: nodes.ok ? nodes.value.playing : null,
          restarts: s.restarts ?? null, authority: s.authority ?? null,
          dump: dump.ok ? { player: dump.value.player, enginesAlive: dump.value.enginesAlive } : null, ...extra,
        });
      };
      await record({ step: 'rolling' });
      for (let i = 0; i < 10; i++) {
        lockNudge += i < 5 ? 4 : -4;
        vp.onOffsetChange();
        await sleep(120);
        lockNudge += 0.5;
        vp.onOffsetChange();
        await sleep(200);
        await record({ step: `nudge ${i + 1}`, lock: lockNudge });
      }
      for (let i = 0; i < 8; i++) {
        await sleep(500);
        await record({ step: `settle ${i + 1}` });
      }
      const reduced = reduceLaneCounts(counts);
      mark('n2c:lane-counts', { counts, maxAttached: reduced.maxAttached, maxPlaying: reduced.maxPlaying });
      const reports = [];
      const residualMs = async () => {
        const r = await call('native_spike_report');
        reports.push(r.ok ? r.value : null);
        return r.ok && finite(r.value.offsetResidualSecs) ? r.value.offsetResidualSecs * 1000 : null;
      };
      const beforeResidualMs = await residualMs();
      for (let i = 0; i < 12; i++) {
        win.dispatchEvent(new Event('resize'));
        await sleep(60);
      }
      await sleep(600);
      const afterResidualMs = await residualMs();
      mark('n2c:resize-storm', { beforeResidualMs, afterResidualMs, reports });
      const geo = await call('native_geometry_probe');
      const appkit = geo.ok && geo.value ? geo.value.appkit || {} : {};
      const boxOf = (el) => {
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      };
      const s = snapshot();
      const result = {
        state: s, stateText: $('vp-state') ? $('vp-state').textContent : null, note: $('vp-note') ? $('vp-note').textContent : null,
        transportPlaying: transport.playing, layerInTree: appkit.layerInTree ?? null,
        maxAttached: reduced.maxAttached, maxPlaying: reduced.maxPlaying, maxAudible: reduced.maxAudible,
        maxEngines: reduced.maxEngines, authorities: reduced.authorities, authorityChanged: reduced.authorityChanged,
        beforeResidualMs, afterResidualMs, vidcol: boxOf($('clipfocus-vidcol')), stageBox: boxOf($('vp-stage')),
        overlayFrame: appkit.overlayFrame ?? null,
        rolling: !!s.rolling, lastError: s.lastError ?? null, restarts: s.restarts ?? null,
      };
      mark('n2c:result', result);
      logLine(`n2c: rolling ${result.rolling}, error ${result.lastError}, attached ≤ ${result.maxAttached}, ` +
        `engines ≤ ${result.maxEngines}, authorities ${JSON.stringify(result.authorities)}, residual ${afterResidualMs} ms`);
      status(n2cVerdict(s));
    }

    startUp().catch((e) => { status(`FAILED — ${e && e.message ? e.message : e}`); mark('ERROR', { message: String(e && e.message ? e.message : e) }); });
  }
}

export { api as VPNative };
