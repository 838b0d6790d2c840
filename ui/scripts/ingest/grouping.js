// Grouping of the project's media files: interviews by shooting day and timecode proximity in a
// documentary project, slates from the core's plans in a scripted one. Names and ids of the
// groups the editor already has follow their files into the new grouping.
// No document, so node loads it alone.
import { separateDaysByDate } from './workspace.js';
const root = typeof window !== 'undefined' ? window : globalThis;

const PROXIMITY_SECS = 7200;
const MIN_AUDIO_OVERLAP_SECS = 10;
const counters = { autoGroupFiles: 0, groupFilesForProject: 0 };

function mintGroupId(taken) {
  for (;;) {
    let tail = '';
    for (let i = 0; i < 4; i++) tail += Math.floor(Math.random() * 36).toString(36);
    const id = `grp_${Date.now().toString(36)}${tail}`;
    if (!taken || !taken.has(id)) return id;
  }
}

// Frames count as thirtieths whatever the rate: grouping needs closeness, not frame accuracy.
function timecodeToSeconds(tc) {
  if (typeof tc !== 'string') return null;
  const parts = tc.replace(';', ':').split(':');
  if (parts.length !== 4) return null;
  const n = parts.map((p) => (/^\d+$/.test(p.trim()) ? Number(p) : NaN));
  if (n.some((x) => !Number.isFinite(x))) return null;
  return n[0] * 3600 + n[1] * 60 + n[2] + n[3] / 30;
}

function dayKey(f) {
  return typeof f.created_at === 'string' && f.created_at.length >= 10 ? f.created_at.slice(0, 10) : null;
}

function rangeOf(f) {
  if (f.timecode_status !== 'ok') return null;
  const start = timecodeToSeconds(f.timecode_start);
  if (start === null) return null;
  const dur = Number.isFinite(f.duration_secs) ? f.duration_secs : 0;
  return [start, start + dur];
}

// Close unless one ends more than the window before the other starts.
const close = (a, b) => !(a[1] + PROXIMITY_SECS < b[0] || b[1] + PROXIMITY_SECS < a[0]);

function newBuilt(id, day) {
  return { id, subject_name: '', short_code: '???', files: [], _date: day, _rangeStart: null, _ranges: [] };
}

// The earliest start a group holds orders it within its day.
function widen(g, r) {
  g._rangeStart = g._rangeStart === null ? r[0] : Math.min(g._rangeStart, r[0]);
}

function groupBucketByTimecode(files, day, taken) {
  const groups = [];
  const timed = [];
  const untimed = [];
  for (const f of files) {
    const r = rangeOf(f);
    if (r) timed.push([f, r]); else untimed.push(f);
  }
  for (const [f, r] of timed) {
    let g = groups.find((x) => x._ranges.some((m) => close(m, r)));
    if (!g) { g = newBuilt(mintGroupId(taken), day); groups.push(g); }
    g.files.push(f);
    g._ranges.push(r);
    widen(g, r);
  }
  const hadTimed = files.some((f) => f.timecode_status === 'ok');
  if (untimed.length) {
    if (!hadTimed) {
      const g = newBuilt(mintGroupId(taken), day);
      g.files.push(...untimed);
      groups.push(g);
    } else {
      for (const f of untimed) {
        const g = newBuilt(mintGroupId(taken), day);
        g.files.push(f);
        groups.push(g);
      }
    }
  }
  return groups;
}

function spanOf(files) {
  let s = null;
  let e = null;
  for (const f of files) {
    const r = rangeOf(f);
    if (!r) continue;
    s = s === null ? r[0] : Math.min(s, r[0]);
    e = e === null ? r[1] : Math.max(e, r[1]);
  }
  return s === null ? null : [s, e];
}

function mergeAudioIntoVideoGroups(groups, log) {
  const isVideoGroup = (g) => g.files.some((f) => f.file_type === 'video' && f.timecode_status === 'ok');
  const isAudioOnly = (g) => g.files.length > 0 && g.files.every((f) => f.file_type === 'audio')
    && g.files.some((f) => f.timecode_status === 'ok');
  const videoDays = new Set();
  for (const g of groups) if (isVideoGroup(g)) for (const f of g.files) videoDays.add(dayKey(f));
  const removed = new Set();
  for (const a of groups) {
    if (!isAudioOnly(a) || removed.has(a)) continue;
    if (videoDays.has(a._date)) continue;
    const span = spanOf(a.files);
    if (!span) continue;
    let best = null;
    let bestOverlap = 0;
    for (const v of groups) {
      if (v === a || removed.has(v) || !isVideoGroup(v)) continue;
      const vs = spanOf(v.files);
      if (!vs) continue;
      const overlap = Math.min(span[1], vs[1]) - Math.max(span[0], vs[0]);
      if (overlap > bestOverlap) { best = v; bestOverlap = overlap; }
    }
    if (best && bestOverlap >= MIN_AUDIO_OVERLAP_SECS) {
      best.files.push(...a.files);
      widen(best, span);
      log(`[GROUP] Merging audio group into video group — ${Math.round(bestOverlap)}s overlap`);
      removed.add(a);
    }
  }
  return groups.filter((g) => !removed.has(g));
}

function sortGroups(groups) {
  const keyed = groups.map((g, i) => ({ g, i }));
  keyed.sort((x, y) => {
    const a = x.g;
    const b = y.g;
    if (a._date !== b._date) {
      if (a._date === null) return 1;
      if (b._date === null) return -1;
      return a._date < b._date ? -1 : 1;
    }
    if (a._rangeStart !== b._rangeStart) {
      if (a._rangeStart === null) return 1;
      if (b._rangeStart === null) return -1;
      return a._rangeStart - b._rangeStart;
    }
    return x.i - y.i;
  });
  return keyed.map((k) => k.g);
}

function repairGroupIds(groups) {
  const all = new Set(groups.map((g) => g && g.id).filter(Boolean));
  const seen = new Set();
  const remapped = [];
  const out = groups.map((g, index) => {
    if (!g || !g.id || !seen.has(g.id)) {
      if (g && g.id) seen.add(g.id);
      return g;
    }
    const to = mintGroupId(all);
    all.add(to);
    seen.add(to);
    remapped.push({ from: g.id, to, index });
    return { ...g, id: to };
  });
  return { groups: out, remapped };
}

// Names follow files, ids follow names (the heir of a named group keeps its id).
function carryNamesAndIds(built, existing, carriedIds) {
  const holderOf = new Map();
  for (const e of existing) for (const f of e.files || []) if (!holderOf.has(f.path)) holderOf.set(f.path, e);
  const parts = new Map(); // existing group → built groups named after it
  for (const g of built) {
    if (!g.files.length) continue;
    const e = holderOf.get(g.files[0].path);
    if (!e || !(e.subject_name || '').trim()) continue;
    g.subject_name = e.subject_name;
    g.short_code = e.short_code;
    if (!parts.has(e)) parts.set(e, []);
    parts.get(e).push(g);
  }
  const carried = new Set(carriedIds);
  for (const [e, list] of parts) {
    if (carried.has(e.id)) continue;
    const first = e.files && e.files[0] ? e.files[0].path : null;
    let heir = list.find((g) => g.files.some((f) => f.path === first));
    if (!heir) {
      const paths = new Set((e.files || []).map((f) => f.path));
      let most = -1;
      for (const g of list) {
        const n = g.files.filter((f) => paths.has(f.path)).length;
        if (n > most) { most = n; heir = g; }
      }
    }
    if (heir && !carried.has(heir.id)) {
      heir.id = e.id;
      carried.add(e.id);
    }
  }
}

function strip(g) {
  delete g._date;
  delete g._rangeStart;
  delete g._ranges;
  return g;
}

function autoGroupFiles(files, existingGroups, options) {
  const opts = options || {};
  const log = opts.log || ((line) => console.log(line));
  const existing = Array.isArray(existingGroups) ? existingGroups : [];
  const split = 'separateDaysByDate' in opts ? opts.separateDaysByDate !== false : separateDaysByDate() !== false;
  const taken = new Set(existing.map((g) => g.id));
  const manualTo = new Map();
  for (const g of existing) for (const f of g.files || []) if (f.manually_assigned) manualTo.set(f.path, g.id);
  const auto = files.filter((f) => !manualTo.has(f.path));
  let built = [];
  if (split) {
    const buckets = new Map();
    const undated = [];
    for (const f of auto) {
      const d = dayKey(f);
      if (d === null) { undated.push(f); continue; }
      if (!buckets.has(d)) buckets.set(d, []);
      buckets.get(d).push(f);
    }
    for (const [d, list] of buckets) built.push(...groupBucketByTimecode(list, d, taken));
    if (undated.length) {
      const g = newBuilt(mintGroupId(taken), null);
      g.files.push(...undated);
      built.push(g);
    }
  } else {
    built = groupBucketByTimecode(auto, null, taken);
  }
  const carriedIds = [];
  for (const f of files) {
    const id = manualTo.get(f.path);
    if (!id) continue;
    let g = built.find((x) => x.id === id);
    if (!g) {
      g = newBuilt(id, dayKey(f));
      built.push(g);
      carriedIds.push(id);
    }
    g.files.push(f);
  }
  built = mergeAudioIntoVideoGroups(built, log);
  carryNamesAndIds(built, existing, carriedIds);
  built = sortGroups(built);
  const repaired = repairGroupIds(built);
  if (repaired.remapped.length) {
    counters.autoGroupFiles += repaired.remapped.length;
    log(`[GROUP] duplicate group ids re-minted after grouping: ${repaired.remapped.length}`);
  }
  return repaired.groups.map(strip);
}

function buildScriptedGroups(files, plans, existingGroups) {
  const existing = Array.isArray(existingGroups) ? existingGroups : [];
  const byPath = new Map(files.filter((f) => !f.manually_assigned).map((f) => [f.path, f]));
  const groups = [];
  const claimed = new Set();
  for (const plan of plans || []) {
    const picked = (plan.file_paths || []).map((p) => byPath.get(p)).filter(Boolean);
    if (!picked.length) continue;
    const prior = existing.find((g) => g.short_code === plan.short_code) || null;
    groups.push({
      id: prior ? prior.id : mintGroupId(),
      subject_name: plan.subject_name || plan.slate,
      short_code: plan.short_code || plan.slate,
      files: picked,
      script_id: plan.script_id || (prior && prior.script_id) || null,
      takes: Array.isArray(plan.takes) && plan.takes.length ? plan.takes : (prior && Array.isArray(prior.takes) ? prior.takes : []),
      line_coverage: prior && Array.isArray(prior.line_coverage) ? prior.line_coverage : [],
    });
    for (const f of picked) claimed.add(f.path);
  }
  return groups.length ? { groups, claimed } : null;
}

function groupFilesForProject(files, existingGroups, options, scriptedPlans) {
  const scripted = scriptedPlans ? buildScriptedGroups(files, scriptedPlans, existingGroups) : null;
  if (!scripted) return autoGroupFiles(files, existingGroups, options);
  const rest = files.filter((f) => !scripted.claimed.has(f.path));
  const auto = autoGroupFiles(rest, existingGroups, options);
  const repaired = repairGroupIds([...scripted.groups, ...auto]);
  if (repaired.remapped.length) {
    counters.groupFilesForProject += repaired.remapped.length;
    ((options && options.log) || console.log)(`[GROUP] duplicate group ids re-minted across the scripted and auto halves: ${repaired.remapped.length}`);
  }
  return repaired.groups;
}

function deriveGroupIdRemap(pre, post) {
  const newIds = new Set(post.map((g) => g.id));
  const remap = {};
  const dropIds = [];
  const claimedBy = new Map(); // successor id → old id
  for (const old of pre) {
    if (newIds.has(old.id)) continue;
    const paths = old.paths || [];
    if (!paths.length) { dropIds.push(old.id); continue; }
    const succ = post.find((g) => {
      const held = new Set((g.files || []).map((f) => f.path));
      return paths.every((p) => held.has(p));
    });
    if (!succ) { dropIds.push(old.id); continue; }
    if (claimedBy.has(succ.id)) {
      const earlier = claimedBy.get(succ.id);
      if (earlier !== null) { delete remap[earlier]; dropIds.push(earlier); claimedBy.set(succ.id, null); }
      dropIds.push(old.id);
      continue;
    }
    claimedBy.set(succ.id, old.id);
    remap[old.id] = succ.id;
  }
  return { remap, dropIds };
}

function markUnmatchedGroups(groups) {
  const hms = (tc) => {
    const s = timecodeToSeconds(tc);
    return s === null ? null : Math.floor(s);
  };
  const pictureSpan = (g, withFrames) => {
    let s = null;
    let e = null;
    for (const f of g.files || []) {
      if (f.timecode_status !== 'ok') continue;
      const start = withFrames ? timecodeToSeconds(f.timecode_start) : hms(f.timecode_start);
      if (start === null) continue;
      const end = start + (Number.isFinite(f.duration_secs) ? f.duration_secs : 0);
      s = s === null ? start : Math.min(s, start);
      e = e === null ? end : Math.max(e, end);
    }
    return s === null ? null : [s, e];
  };
  const hasAudio = (g) => (g.files || []).some((f) => f.file_type === 'audio');
  const interviewLike = groups.filter((g) => hasAudio(g) && (g.files || []).some((f) => f.timecode_status === 'ok'));
  const spans = interviewLike.map((g) => pictureSpan(g, true)).filter(Boolean);
  for (const g of groups) {
    if ((g.subject_name || '').trim() || hasAudio(g) || !(g.files || []).length) { g._unmatched = false; continue; }
    const span = pictureSpan(g, false);
    if (!span) { g._unmatched = interviewLike.length > 0; continue; }
    g._unmatched = !spans.some((o) => Math.min(span[1], o[1]) - Math.max(span[0], o[0]) > 0);
  }
  return groups;
}

// A short code is letters and digits: accents come off (so Ë counts as the vowel it is) and
// apostrophes, hyphens and the like are left out.
function shortCodeLetters(text) {
  return String(text || '').normalize('NFD').replace(/\p{M}+/gu, '').toUpperCase().replace(/[^\p{L}\p{N}]+/gu, '');
}

function generateShortCode(name) {
  const letters = shortCodeLetters(name);
  if (!letters) return '???';
  const consonants = letters.replace(/[AEIOU]/g, '');
  if (consonants.length >= 3) return consonants.slice(0, 3);
  return letters.slice(0, 3).padEnd(3, 'X');
}

function isDuplicateName(name, currentGroupId, groups) {
  const n = String(name || '').trim().toLowerCase();
  if (!n) return false;
  return groups.some((g) => g.id !== currentGroupId && String(g.subject_name || '').trim().toLowerCase() === n);
}

function isDuplicateShortCode(code, currentGroupId, groups) {
  const c = String(code || '').trim().toUpperCase();
  if (!c || c === '???') return false;
  return groups.some((g) => g.id !== currentGroupId && String(g.short_code || '').trim().toUpperCase() === c);
}

const api = {
  PROXIMITY_SECS, MIN_AUDIO_OVERLAP_SECS, counters, timecodeToSeconds, dayKey, groupBucketByTimecode,
  mergeAudioIntoVideoGroups, autoGroupFiles, groupFilesForProject, buildScriptedGroups, deriveGroupIdRemap,
  repairGroupIds, markUnmatchedGroups, generateShortCode, shortCodeLetters, isDuplicateName, isDuplicateShortCode, mintGroupId,
};
const TobrelGrouping = api;
Object.defineProperty(autoGroupFiles, 'duplicateIdRepairs', { get: () => counters.autoGroupFiles });
Object.defineProperty(groupFilesForProject, 'duplicateIdRepairs', { get: () => counters.groupFilesForProject });

export { TobrelGrouping, autoGroupFiles, groupFilesForProject, buildScriptedGroups, deriveGroupIdRemap, generateShortCode, isDuplicateName, isDuplicateShortCode, repairGroupIds };
