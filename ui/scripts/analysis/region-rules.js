// Pauses and crew talk as suggestions: the resting state of a region under the pause policy,
// the editor's decisions, crew calls and the verdict on a stretch of crew talk, crew-talk regions
// from an analysis with the camera-break split, where a region lies, and the suggestions
// strip's sentence. Pure rules, published as window.TobrelRegions; the page functions follow.
import { list } from '../page-kit.js';
import { plural } from '../page-logic.js';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const TOL = 0.001;
const CORROBORATE_UNDER_SECS = 15;
const RESTART_AFTER_SECS = 2;
const ROLL_LEAD_SECS = 1;
const MIN_CUT_SECS = 3;
const CAMERA_CLAUSE = '· cut to where it restarted';
const close = (a, b) => isNum(a) && isNum(b) && Math.abs(a - b) <= TOL;
const sameRegion = (a, b) => !!a && !!b && a.kind === b.kind && close(a.start_secs, b.start_secs) && close(a.end_secs, b.end_secs);

function policyOf(p) {
  const o = p && typeof p === 'object' ? p : {};
  return { cut_by_default: o.cut_by_default !== false, review_over_secs: isNum(o.review_over_secs) ? o.review_over_secs : 5, min_secs: isNum(o.min_secs) ? o.min_secs : 3 };
}

const decisionOf = (group, region) => list(group && group.region_kept).find((d) => sameRegion(d, region)) || null;

function restingState(group, region, policy) {
  const p = policyOf(policy);
  const d = decisionOf(group, region);
  if (d && d.decision === 'cut') return 'cut';
  if (d || region.verdict !== 'corroborated' || !p.cut_by_default || region.end_secs - region.start_secs < p.min_secs) return 'leave';
  return 'cut';
}

// Replaces the region's decision on group; answers the undo label.
function applyDecision(group, region, decision, opts = {}) {
  group.region_kept = list(group.region_kept).filter((d) => !sameRegion(d, region));
  if (decision === 'cut' || decision === 'leave') {
    const d = { kind: region.kind, start_secs: region.start_secs, end_secs: region.end_secs, decision };
    const ce = opts.cut_end_secs;
    const hasEnd = isNum(ce) && ce > region.start_secs && ce < region.end_secs;
    if (hasEnd) d.cut_end_secs = ce;
    const cs = opts.cut_start_secs;
    if (isNum(cs) && cs > region.start_secs && cs < (hasEnd ? ce : region.end_secs)) d.cut_start_secs = cs;
    group.region_kept.push(d);
  }
  const noun = region.kind === 'production_talk' ? 'crew talk' : 'pause';
  return `${decision === 'cut' ? 'Cut' : decision === 'leave' ? 'Keep' : 'Undecide'} ${noun}`;
}

const NUMBER_WORDS = 'one|two|three|four|five|six|seven|eight|nine|ten';
const CALLS = [
  ['speed', /\bspeed\b/i],
  ['rolling', /\brolling\b/i],
  ['roll camera', /\broll cameras?\b/i],
  ['sticks', /\bsticks?\b/i],
  ['slate', /\bslate\b/i],
  ['check check', /\bcheck,?\s+check\b/i],
  ['set the clips', /\bset the clips?\b/i],
  ['take two', new RegExp(`\\btake\\s+(?:${NUMBER_WORDS}|\\d+)\\b`, 'i')],
  ['cut', /^[\s"'“”‘’\-–—.,!?]*cut(?:[\s"'“”‘’\-–—.,!?]+cut)*[\s"'“”‘’\-–—.,!?]*$/i],
];

function crewCalls(lines, a, b) {
  const out = [];
  for (let i = a; i <= b; i++) {
    const t = String((lines[i] && lines[i].text) || '');
    for (const [name, re] of CALLS) if (!out.includes(name) && re.test(t)) out.push(name);
  }
  return out;
}

function verdictFor(lines, a, b, start, end) {
  const calls = crewCalls(lines, a, b);
  const long = end - start >= CORROBORATE_UNDER_SECS;
  let evidence = `the analysis read lines ${a}–${b} as production talk`;
  if (calls.length) evidence += ` · crew calls heard: ${calls.join(', ')}`;
  if (calls.length && long) evidence += ' · over 15 s, so it waits for your ear';
  return { verdict: !long && calls.length ? 'corroborated' : 'abstained', evidence, calls };
}

const firstWordStart = (l) => { const w = list(l && l.words).find((x) => x && isNum(x.start_secs)); return w ? w.start_secs : l && l.start_secs; };
const lastWordEnd = (l) => { const ws = list(l && l.words).filter((x) => x && isNum(x.end_secs)); return ws.length ? ws[ws.length - 1].end_secs : l && l.end_secs; };

// Camera rolls of the group on the concatenated timeline.
function cameraRolls(group) {
  const base = isNum(group && group.concat_start_secs) ? group.concat_start_secs : 0;
  const placements = list(group && group.sync_result && group.sync_result.file_offsets);
  const out = [];
  for (const f of list(group && group.files)) {
    if (!f || f.file_type !== 'video') continue;
    const p = placements.find((x) => x && x.file_path === f.path);
    const dur = f.duration_secs;
    if (!p || p.excluded || !isNum(p.offset_ms) || !(isNum(dur) && dur > 0)) continue;
    const s = base + p.offset_ms / 1000;
    out.push({ start: s, end: s + dur });
  }
  return out.sort((x, y) => x.start - y.start);
}

// Roll starts no earlier roll still covers (within a second before them).
function cameraRestarts(rolls) {
  return rolls.filter((r, i) => !rolls.some((o, j) => j !== i && o.start < r.start && o.end >= r.start - ROLL_LEAD_SECS)).map((r) => r.start);
}

// Seconds of [from, to] that no roll covers.
function uncoveredSecs(rolls, from, to) {
  let covered = 0;
  let reach = from;
  for (const r of rolls) {
    const a = Math.max(r.start, reach);
    const b = Math.min(r.end, to);
    if (b > a) { covered += b - a; reach = b; }
  }
  return Math.max(0, to - from - covered);
}

const linesNamed = (evidence) => { const m = /lines (\d+)–(\d+)/.exec(String(evidence || '')); return m ? [Number(m[1]), Number(m[2])] : null; };

// One undecided crew-talk region, split where the camera restarted. Answers the regions.
function splitAtCameraBreak(group, region, lines) {
  const named = linesNamed(region.evidence);
  if (!named || String(region.evidence).includes(CAMERA_CLAUSE) || decisionOf(group, region)) return [region];
  const rolls = cameraRolls(group);
  const restarts = cameraRestarts(rolls);
  const [a, b] = named;
  const atEnd = restarts.filter((t) => t >= region.end_secs && t <= region.end_secs + RESTART_AFTER_SECS);
  const inside = restarts.filter((t) => t > region.start_secs && t < region.end_secs);
  const t = atEnd.length ? Math.max(...atEnd) : inside.length ? Math.max(...inside) : null;
  if (t === null) return [region];
  const cutEnd = Math.min(t, region.end_secs);
  if (cutEnd - region.start_secs < MIN_CUT_SECS) return [region];
  let lastBefore = b;
  if (!atEnd.length) for (let i = a; i <= b; i++) if (isNum(lines[i] && lines[i].start_secs) && lines[i].start_secs < t) lastBefore = i;
  const calls = crewCalls(lines, a, lastBefore);
  const gap = uncoveredSecs(rolls, region.start_secs, t).toFixed(1);
  const cut = { ...region, end_secs: cutEnd, verdict: 'corroborated',
    evidence: `the analysis read lines ${a}–${lastBefore} as production talk · the camera was not rolling for ${gap} s inside it ${CAMERA_CLAUSE}`
      + (calls.length ? ` · crew calls heard: ${calls.join(', ')}` : '') };
  if (atEnd.length) return [cut];
  let from = -1;
  for (let i = a; i <= b; i++) if (isNum(lines[i] && lines[i].start_secs) && lines[i].start_secs >= t) { from = i; break; }
  if (from < 0) return [cut];
  const v = verdictFor(lines, from, b, t, region.end_secs);
  return [cut, { ...region, start_secs: t, verdict: v.verdict, evidence: v.evidence }];
}

function dedupeSorted(regions) {
  const out = [];
  for (const r of regions) if (!out.some((x) => sameRegion(x, r))) out.push(r);
  return out.sort((x, y) => x.start_secs - y.start_secs);
}

function productionTalkRegionsFor(group, analysis) {
  const lines = list(group && group.transcript && group.transcript.lines);
  const segs = list(analysis && analysis.raw && analysis.raw.segments);
  const out = [];
  for (const s of segs) {
    for (const pair of list(s && s.production_talk)) {
      const [a, b] = list(pair);
      if (!Number.isInteger(a) || !Number.isInteger(b) || a < 0 || a > b || b >= lines.length) continue;
      const start = firstWordStart(lines[a]);
      const end = b + 1 < lines.length ? firstWordStart(lines[b + 1]) : lastWordEnd(lines[b]);
      if (!isNum(start) || !isNum(end) || !(end > start)) continue;
      const v = verdictFor(lines, a, b, start, end);
      const region = { kind: 'production_talk', start_secs: start, end_secs: end, producer: 'analysis', verdict: v.verdict, evidence: v.evidence };
      out.push(...splitAtCameraBreak(group, region, lines));
    }
  }
  return dedupeSorted(out);
}

// After an analysis: undecided crew talk is replaced, decided crew talk and pauses stay.
function landProductionTalkRegions(group, fresh) {
  const keep = list(group.regions).filter((r) => r && (r.kind !== 'production_talk' || decisionOf(group, r)));
  group.regions = dedupeSorted([...keep, ...list(fresh)]);
  return group.regions;
}

// After a project loads: undecided crew talk is judged and split again.
function refreshVerdicts(group) {
  const lines = list(group && group.transcript && group.transcript.lines);
  const out = [];
  for (const r of list(group && group.regions)) {
    if (!r || r.kind !== 'production_talk' || decisionOf(group, r)) { out.push(r); continue; }
    const named = linesNamed(r.evidence);
    let next = r;
    if (named && !String(r.evidence).includes(CAMERA_CLAUSE)) {
      const v = verdictFor(lines, named[0], named[1], r.start_secs, r.end_secs);
      next = { ...r, verdict: v.verdict, evidence: v.evidence };
    }
    out.push(...splitAtCameraBreak(group, next, lines));
  }
  group.regions = dedupeSorted(out);
  return group.regions;
}

function regionWhere(group, region) {
  const lines = list(group && group.transcript && group.transcript.lines);
  const over = (s, e) => isNum(s) && isNum(e) && s < region.end_secs && e > region.start_secs;
  for (const seg of list(group && group.analysis && group.analysis.raw && group.analysis.raw.segments)) {
    const [a, b] = list(seg && seg.lines);
    if (!Number.isInteger(a) || !Number.isInteger(b) || !lines[a] || !lines[b]) continue;
    if (!over(lines[a].start_secs, lines[b].end_secs)) continue;
    if (seg.discovery_title) return String(seg.discovery_title);
    if (seg.summary) return String(seg.summary);
    return `lines ${a}–${b}`;
  }
  const i = lines.findIndex((l) => l && over(l.start_secs, l.end_secs));
  return i >= 0 ? `line ${i}` : '';
}


// The strip's sentence. counts: {pauses, crew, confirmed, running, queued}.
function suggestionsSentence(counts, policy) {
  const p = policyOf(policy);
  const { pauses = 0, crew = 0, confirmed = 0, running = false, queued = 0 } = counts || {};
  let s;
  if (running) return 'Listening for pauses…';
  if (!pauses && !crew) s = `No pauses over ${p.min_secs} s inside answers`;
  else if (pauses && !crew) s = `Found ${plural(pauses, 'pause')} inside answers · ${p.cut_by_default ? 'they will be cut unless you say otherwise' : 'they are left in unless you say otherwise'}`;
  else if (!pauses) {
    s = `Found ${plural(crew, 'stretch', 'stretches')} of crew talk inside answers`;
    s += confirmed ? ` · ${confirmed} confirmed ${p.cut_by_default ? 'will be cut' : 'left in'} unless you say otherwise · the rest waits for your ear` : ' · they wait for your ear';
  } else {
    s = `Found ${plural(pauses, 'pause')} and ${plural(crew, 'stretch', 'stretches')} of crew talk inside answers · `;
    s += confirmed ? `pauses and ${confirmed} confirmed` : 'pauses';
    s += p.cut_by_default ? ' will be cut unless you say otherwise' : ' are left in unless you say otherwise';
    s += confirmed ? ' · the rest of the crew talk waits for your ear' : ' · crew talk waits for your ear';
  }
  return queued > 0 ? `${s} · ${queued} to hear` : s;
}

export const TobrelRegions = { policyOf, sameRegion, decisionOf, restingState, applyDecision, crewCalls, verdictFor, cameraRolls, cameraRestarts,
  splitAtCameraBreak, productionTalkRegionsFor, landProductionTalkRegions, refreshVerdicts, regionWhere, suggestionsSentence };
