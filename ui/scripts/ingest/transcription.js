// Transcription from the page: which track of a group its transcript is made from, the run over
// every group (interview WAV, whisper-cli, repeated lines cleaned out, speech map, a save after
// each group), a single re-transcription, speech-map rebuilds, the interview audio the players
// ask for, and the shared progress drawer every long job paints.
// The rules that need no page are TobrelTranscription (in sync-slots.js, for the screens that
// run before this one); node loads this file for them beside timeline.js.
import '../escape.js';
import { TobrelPageLogic } from '../page-logic.js';
import { byId, list, invoke, errText, esc } from '../page-kit.js';
import * as slots from './sync-slots.js';
import { TrackAudition, ProxyReadiness } from './sync-slots.js';
import { assignDocumentScripts, groupNoun, groupNounForSet, projectAwaitsScript, refreshReconciliation, unnamedGroupLabel } from './scripted-slots.js';
import { BrollQueue } from './broll-slots.js';
import { SilencePass, paintRetranscribeButtons, renderAnalysisSurface, renderLaunchState, renderProjectAnalysis } from '../analysis/slots.js';
import {
  setTranscriptionInFlight, transcriptionEtaMinutes, setTranscriptionEtaMinutes, setTranscriptionCurrentGroupId,
  transcriptionStage, setTranscriptionStage,
} from './sync-state.js';
import { effectiveThresholds, saveProject, setStatusStep, renderSourcesList } from './workspace-slots.js';
import { interviewGroups, scriptDocuments } from './workspace.js';
import { updateToolbar } from './quality.js';
import { buildTracks } from './timeline.js';
import { analysisDrawerLock } from '../shell/shell-state.js';
import { setActivityNote, switchTab, updateTabCompletionDots } from '../shell/slots.js';
import { TobrelTimecode } from '../timecode.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const trimmed = (t) => (typeof t === 'string' ? t.trim() : '');
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const baseName = (p) => String(p || '').split('/').pop();

// ---- repeated lines -----------------------------------------------------------------------

// whisper repeats a line over stretches it cannot hear (music, room tone); the runs become one
// "[inaudible]" line spanning them.
const MAX_GAP_SECS = 2;
const norm = (l) => trimmed(l.text).toLowerCase();
const endOf = (l) => (isNum(l.end_secs) && l.end_secs !== 0 ? l.end_secs : l.start_secs);
const startOf = (l) => (isNum(l.start_secs) ? l.start_secs : 0);
const follows = (prev, next) => startOf(next) - (endOf(prev) || 0) <= MAX_GAP_SECS;

function collapsed(first, last) {
  const out = { ...first, text: '[inaudible]', end_secs: endOf(last) };
  const tc = last.end_tc !== undefined && last.end_tc !== null ? last.end_tc : last.start_tc;
  if (tc !== undefined) out.end_tc = tc;
  return out;
}

function deduplicateTranscriptLines(lines, log = console) {
  const given = list(lines).map((l) => ({ ...l, text: trimmed(String(l.text ?? '').replace(/^>>\s*/, '')) }));
  const once = [];
  for (let i = 0; i < given.length;) {
    let j = i;
    const key = norm(given[i]);
    while (j + 1 < given.length && norm(given[j + 1]) === key && follows(given[j], given[j + 1])) j++;
    if (j - i + 1 > 3) once.push(collapsed(given[i], given[j]));
    else once.push(...given.slice(i, j + 1));
    i = j + 1;
  }
  const out = [];
  for (let i = 0; i < once.length;) {
    const a = norm(once[i]);
    const b = i + 1 < once.length ? norm(once[i + 1]) : null;
    if (i + 5 < once.length && a !== b && follows(once[i], once[i + 1])) {
      let j = i + 1;
      while (j + 1 < once.length && norm(once[j + 1]) === ((j + 1 - i) % 2 === 0 ? a : b) && follows(once[j], once[j + 1])) j++;
      if (j - i + 1 >= 6) {
        if (log) log.log(`[TRANSCRIBE] ${j - i + 1} alternating lines collapsed ("${a.slice(0, 20)}" / "${b.slice(0, 20)}")`);
        out.push(collapsed(once[i], once[j]));
        i = j + 1;
        continue;
      }
    }
    out.push(once[i]);
    i += 1;
  }
  if (out.length < given.length && log) log.log(`[TRANSCRIBE] ${given.length - out.length} repeated lines collapsed`);
  return out;
}

// ---- tracks and the source record ---------------------------------------------------------

const laneIdsOf = (t) => list(t && t.laneIds).filter(Boolean);
const clipFiles = (t) => list(t && t.clips).map((c) => c && c.file).filter(Boolean);
const sameSet = (a, b) => {
  const x = new Set(a);
  const y = new Set(b);
  return x.size === y.size && [...x].every((v) => y.has(v));
};

function trackKey(t) {
  const ids = laneIdsOf(t);
  return ids.length ? [...ids].sort().join('+') : (t && t.label) || '';
}

function isErrorBar(t) {
  const clips = list(t && t.clips);
  return clips.length > 0 && clips.every((c) => c && c.isError);
}

// The lanes of `ids` that still sit on a track someone can hear, when only some were lost to
// error bars (files that cannot be placed); else null.
function lanesLessErrorBars(ids, tracks) {
  const lost = ids.filter((id) => {
    const holders = tracks.filter((t) => laneIdsOf(t).includes(id));
    return holders.length > 0 && holders.every(isErrorBar);
  });
  if (!lost.length || lost.length === ids.length) return null;
  return ids.filter((id) => !lost.includes(id));
}

// {track, rule} of the first matching rule, or {track: null, rule: 0}.
function matchRecordTrack(rec, tracks) {
  const ts = list(tracks);
  if (!isObj(rec)) return { track: null, rule: 0 };
  const ids = list(rec.lane_ids).filter(Boolean);
  const hit = (track, rule) => ({ track, rule });
  if (ids.length) {
    const t = ts.find((x) => laneIdsOf(x).length && sameSet(laneIdsOf(x), ids));
    if (t) return hit(t, 1);
    const rest = lanesLessErrorBars(ids, ts);
    const r = rest && ts.find((x) => !isErrorBar(x) && sameSet(laneIdsOf(x), rest));
    if (r) return hit(r, 2);
  }
  if (rec.lane_id) {
    const t = ts.find((x) => laneIdsOf(x).includes(rec.lane_id));
    if (t) return hit(t, 3);
  }
  if (rec.label) {
    const t = ts.find((x) => x.label === rec.label);
    if (t) return hit(t, 4);
  }
  if (rec.file_path) {
    const t = ts.find((x) => clipFiles(x).some((f) => f.path === rec.file_path));
    if (t) return hit(t, 5);
  }
  return { track: null, rule: 0 };
}

function preferredTranscriptionSource(tracks) {
  const ts = list(tracks);
  return ts.find((t) => t.type === 'audio')
    || ts.find((t) => t.type === 'video' && clipFiles(t).some((f) => (f.audio_track_count || 0) > 0))
    || null;
}

function resolveTranscriptionSourceTrack(group, tracks) {
  return matchRecordTrack(group && group.transcription_source, tracks).track || preferredTranscriptionSource(tracks);
}

function restamp(rec, t, withPath) {
  rec.label = t.label;
  rec.lane_id = t.laneId === undefined ? null : t.laneId;
  rec.lane_ids = laneIdsOf(t).length ? [...laneIdsOf(t)].sort() : null;
  if (withPath && clipFiles(t).length) rec.file_path = clipFiles(t)[0].path;
}

function recordFromTrack(t, trackIndex) {
  const first = clipFiles(t)[0];
  return {
    label: t.label, file_type: t.type === 'video' ? 'video' : 'audio', file_path: first ? first.path : '',
    lane_id: t.laneId === undefined ? null : t.laneId, lane_ids: laneIdsOf(t).length ? [...laneIdsOf(t)].sort() : null,
    track_index: trackIndex, origin: 'default',
  };
}

const transcriptComplete = (g) => !!(g && isObj(g.transcript) && g.transcript.status === 'complete');
const channelOfTrack = (g) => Math.max(0, (Number(g && g.transcription_track) || 0) - 1);
const appliedStamp = (g) => (g && isObj(g.transcript) && isObj(g.transcript.transcription_source_applied)
  ? g.transcript.transcription_source_applied : null);
const withoutNote = (rec) => {
  const copy = JSON.parse(JSON.stringify(rec));
  delete copy.origin;
  delete copy.changed_since_transcript;
  return copy;
};

// The key of the track the group's transcript was made from: its stamp, else where the
// record it was made with resolves.
function transcribedKey(group, earlierTrack) {
  const stamp = appliedStamp(group);
  if (stamp && typeof stamp.key === 'string' && stamp.key) return stamp.key.split('#')[0];
  return earlierTrack ? trackKey(earlierTrack) : null;
}

const activityKey = (g) => `tx-source-changed:${g.id}`;

// ctx: {groupName(group), setActivityNote(key, text)}. Answers what happened to the note.
function reconcileTranscriptionSource(group, tracks, ctx = {}) {
  const outcome = { changed: false, noted: false, cleared: false };
  if (!group) return outcome;
  const prev = isObj(group.transcription_source) ? group.transcription_source : null;
  const { track: current, rule } = matchRecordTrack(prev, tracks);
  if (prev && current && rule === 2) restamp(prev, current, true);
  if (prev && prev.origin === 'user' && current) return outcome;
  const preferred = preferredTranscriptionSource(tracks);
  if (!preferred || preferred === current) return outcome;
  const next = recordFromTrack(preferred, prev ? 0 : channelOfTrack(group));
  if (prev && prev.changed_since_transcript) next.changed_since_transcript = prev.changed_since_transcript;
  group.transcription_source = next;
  if (prev && preferred.type === 'audio') group.transcription_track = 1;
  outcome.changed = true;
  if (prev && transcriptComplete(group)) {
    const from = transcribedKey(group, current);
    if (from !== null && from === trackKey(preferred)) {
      outcome.cleared = next.changed_since_transcript !== undefined;
      delete next.changed_since_transcript;
      note(ctx, group, null);
    } else {
      const old = prev.changed_since_transcript;
      const stamp = appliedStamp(group);
      const fromLabel = (old && old.from_label) || (stamp && stamp.label) || (current && current.label) || prev.label || null;
      const fromDisplay = (old && old.from_display) || (current && (current.displayLabel || current.label)) || fromLabel;
      next.changed_since_transcript = {
        from_label: fromLabel, from_display: fromDisplay, to_label: preferred.label,
        to_display: preferred.displayLabel || preferred.label, to_type: preferred.type,
        from_source: old && old.from_source ? old.from_source : withoutNote(prev),
      };
      outcome.noted = true;
      note(ctx, group, transcriptionSourceChangedLine(group, ctx));
    }
  } else {
    note(ctx, group, null);
  }
  return outcome;
}

function note(ctx, group, text) {
  if (typeof ctx.setActivityNote !== 'function') return;
  try { ctx.setActivityNote(activityKey(group), text || null); } catch (e) { console.warn('[tx-source] activity note failed:', e); }
}

function noteTranscriptionSourcePicked(group, tracks, ctx = {}) {
  const rec = group && group.transcription_source;
  const change = rec && rec.changed_since_transcript;
  if (!change) return false;
  const picked = matchRecordTrack(rec, tracks).track;
  const earlier = change.from_source ? matchRecordTrack(change.from_source, tracks).track : null;
  if (picked && trackKey(picked) === transcribedKey(group, earlier)) {
    delete rec.changed_since_transcript;
    note(ctx, group, null);
    return true;
  }
  if (picked) {
    change.to_label = picked.label;
    change.to_display = picked.displayLabel || picked.label;
    change.to_type = picked.type;
  }
  note(ctx, group, transcriptionSourceChangedLine(group, ctx));
  return true;
}

function clearTranscriptionSourceChanged(group, ctx = {}) {
  if (group && isObj(group.transcription_source)) delete group.transcription_source.changed_since_transcript;
  if (group) note(ctx, group, null);
}

function transcriptionSourceChangeOf(group) {
  const rec = group && group.transcription_source;
  return rec && isObj(rec.changed_since_transcript) && transcriptComplete(group) ? rec.changed_since_transcript : null;
}

function transcriptionSourceChangedSentence(group) {
  const c = transcriptionSourceChangeOf(group);
  if (!c) return '';
  const from = c.from_display || c.from_label || 'another source';
  const to = c.to_display || c.to_label || 'another source';
  return c.to_type === 'audio'
    ? `Transcribed from ${from}; the recorder came later — Re-transcribe to use it.`
    : `Transcribed from ${from}; the source changed to ${to} — Re-transcribe to use it.`;
}

function groupName(group, ctx = {}) {
  const own = trimmed(group && group.subject_name);
  if (own) return own;
  const unnamed = typeof ctx.unnamedLabel === 'function' ? ctx.unnamedLabel() : null;
  return unnamed || 'Unnamed Interview';
}

function transcriptionSourceChangedLine(group, ctx = {}) {
  const s = transcriptionSourceChangedSentence(group);
  return s ? `${groupName(group, ctx)} · ${s}` : '';
}

function transcriptionSourceStamp(group, tracks) {
  const t = resolveTranscriptionSourceTrack(group, tracks);
  if (!t || (!laneIdsOf(t).length && !t.label)) return null;
  const rec = group.transcription_source;
  const ch = Math.max(0, Number(rec && rec.track_index) || 0);
  return { key: `${trackKey(t)}#${ch}`, label: t.label, channel: ch + 1 };
}

function transcriptionSourceFiles(group, tracks) {
  const t = resolveTranscriptionSourceTrack(group, tracks);
  return t && t.type === 'audio' ? clipFiles(t) : [];
}

// ---- the media files to transcribe --------------------------------------------------------

const MSG = {
  noAudio: 'No audio found in this group',
  noFiles: 'Selected transcription source has no files',
  gone: 'The source this transcript was made from is no longer in this group — Re-transcribe to use the current source.',
};

function placementSecs(group, path) {
  const offsets = list(group && group.sync_result && group.sync_result.file_offsets);
  const e = offsets.find((o) => o && o.file_path === path && !o.excluded && isNum(o.offset_ms));
  return e ? e.offset_ms / 1000 : null;
}

// The extraction calls of a camera track: one per file, in clip order. A file without a start
// label is labelled where sync placed it (else after the files before it), as the core labels
// that moment, so the core reads the label back as that moment.
function cameraExtractions(group, files, channel) {
  const TC = TobrelTimecode;
  let before = 0;
  return files.map((f) => {
    const rate = isNum(f.frame_rate) && f.frame_rate > 0 ? f.frame_rate : TC.DEFAULT_FPS;
    const placed = placementSecs(group, f.path);
    const tc = f.timecode_start || TC.labelOf(placed !== null ? placed : before, rate, false);
    before += isNum(f.duration_secs) ? f.duration_secs : 0;
    return {
      filePath: f.path, streamIndex: channel, groupId: group.id, timecodeStart: tc,
      durationSecs: isNum(f.duration_secs) ? f.duration_secs : 0, frameRate: rate,
    };
  });
}

function extractedAudioRecord(answer) {
  return {
    path: answer.wav_path, filename: answer.filename, file_type: 'audio', codec: 'pcm_s16le',
    duration_secs: answer.duration_secs, duration_display: '', frame_rate: answer.frame_rate, frame_rate_display: null,
    resolution: null, timecode_start: answer.timecode_start, timecode_status: 'ok', audio_track_count: 1, is_bwf: false,
    created_at: null, manually_assigned: false,
  };
}

// env: {tracks, invoke(command, args), ctx (as for reconcileTranscriptionSource)}.
// Answers {filesForConcat, concatTrackNumber, track}; throws an Error with the sentence the
// group's failed record keeps.
async function resolveTranscriptionSource(group, options = {}, env = {}) {
  const tracks = list(env.tracks);
  reconcileTranscriptionSource(group, tracks, env.ctx || {});
  let rec = group.transcription_source;
  const change = transcriptionSourceChangeOf(group);
  if (options.transcribedSource && change && isObj(change.from_source)) {
    rec = JSON.parse(JSON.stringify(change.from_source));
    if (!matchRecordTrack(rec, tracks).track) throw new Error(MSG.gone);
  }
  let track = matchRecordTrack(rec, tracks).track;
  if (track) {
    restamp(rec, track, false);
  } else {
    track = preferredTranscriptionSource(tracks);
    if (!track) throw new Error(MSG.noAudio);
    rec = recordFromTrack(track, channelOfTrack(group));
    group.transcription_source = rec;
  }
  const files = clipFiles(track);
  if (!files.length) throw new Error(MSG.noFiles);
  const channel = Math.max(0, Number(rec.track_index) || 0);
  if (track.type !== 'video') return { filesForConcat: files, concatTrackNumber: channel + 1, track };
  const wavs = [];
  for (const args of cameraExtractions(group, files, channel)) {
    const answer = await env.invoke('extract_video_audio_to_wav', args);
    wavs.push(extractedAudioRecord(answer));
  }
  return { filesForConcat: wavs, concatTrackNumber: 1, track };
}

// ---- channel suggestion -------------------------------------------------------------------

function suggestedTranscriptionChannel(group) {
  const cc = group && isObj(group.transcript) ? group.transcript.diarization_crosscheck : null;
  const m = isObj(cc) && isObj(cc.mapping) ? cc.mapping : null;
  if (!m || !isNum(m.far) || !isNum(m.near) || m.far === m.near) return null;
  const sep = Math.max(isNum(m.separation_ratio_mads) ? m.separation_ratio_mads : -Infinity,
    isNum(m.separation_level_mads) ? m.separation_level_mads : -Infinity);
  if (!(sep > 0)) return null;
  return {
    channel: m.far + 1, channel_index: m.far, label: m.far_label || `Track ${m.far + 1}`,
    near_label: m.near_label || `Track ${m.near + 1}`, separation_mads: Math.round(sep * 100) / 100,
    is_current: m.far === channelOfTrack(group),
  };
}

function transcriptionChannelSuggestionText(group) {
  const s = suggestedTranscriptionChannel(group);
  if (!s) return '';
  return s.is_current
    ? `Channel ${s.channel} (${s.label}) already has the best speaker separation, nothing to change.`
    : `Suggested: channel ${s.channel} (${s.label}), best speaker separation.`;
}

function transcriptionChannelSuggestionTip(group) {
  const s = suggestedTranscriptionChannel(group);
  if (!s) return '';
  const hears = `${s.label} hears both voices, which is what speaker separation needs`;
  return s.is_current
    ? `Measured separation: ${s.separation_mads} MADs. ${hears}.`
    : `Best speaker separation: ${s.separation_mads} MADs vs ${s.near_label}. ${hears}; ${s.near_label} transcribes the speaker's own words most cleanly. Your ear decides, nothing switches by itself.`;
}

// ---- the run's small rules ----------------------------------------------------------------

const estimateMinutes = (totalSecs) => Math.max(1, Math.ceil(((Number(totalSecs) || 0) / 60) * 0.15));

function scriptedWhisperLanguage(group, manifest) {
  const rows = isObj(manifest) ? list(manifest.slate_languages) : [];
  if (!rows.length || !group) return null;
  const take = list(group.takes)[0];
  const slate = take && take.slate ? take.slate : group.short_code;
  const row = rows.find((r) => r && r.slate === slate);
  return row && row.whisper_language ? row.whisper_language : null;
}

function runSegments(groups, i, mark) {
  return list(groups).map((g, j) => {
    const t = g && isObj(g.transcript) ? g.transcript.status : null;
    if (j === i && mark) return mark;
    if (j > i) return t === 'complete' ? 'ok' : '';
    return t === 'complete' ? 'ok' : t === 'failed' ? 'er' : '';
  });
}

function flipLineSpeaker(group, line) {
  if (!line) return;
  if (line.is_interviewer) {
    line.speaker = (Number(group.subject_count) || 1) > 1 ? 'SUBJ-1' : 'SUBJ';
    line.is_interviewer = false;
  } else {
    line.speaker = 'INTVW';
    line.is_interviewer = true;
  }
  line.flagged_for_review = false;
}

const failedRecord = (group, error) => ({ interview_id: group.id, lines: [], status: 'failed', error });

// Why a run's groups failed, in the engine's own words: the one cause they share, else the
// first group's with how many more failed. failures: [{name, error}]; "" when none says why.
function failureCause(failures) {
  const said = list(failures).map((f) => ({ name: trimmed(f && f.name), error: trimmed(f && f.error).replace(/^Transcription failed: /, '') }))
    .filter((f) => f.error);
  if (!said.length) return '';
  if (said.every((f) => f.error === said[0].error)) return said[0].error;
  const first = said[0].name ? `${said[0].name}: ${said[0].error}` : said[0].error;
  return said.length > 1 ? `${first} (and ${said.length - 1} more)` : first;
}

// ---- the drawer's words -------------------------------------------------------------------

const ELLIPSIS = /(…|\.\.\.)$/;
const grouped = (n) => String(n).replace(/\d{4,}/g, (d) => Number(d).toLocaleString('en-US'));
const lineCount = (n) => `${grouped(n)} line${Number(n) === 1 ? '' : 's'}`;

// "Ada (2 of 5)" → {name: "Ada", n: 2, total: 5}
function splitName(interviewName, n, total) {
  const raw = trimmed(interviewName);
  const m = /^(.*) \((\d+) of (\d+)\)$/.exec(raw);
  if (m) return { name: m[1], n: +m[2], total: +m[3] };
  return { name: raw, n: isNum(n) ? n : null, total: isNum(total) ? total : null };
}

// nouns: {one, many} (the workspace's word for one group and for several).
// Answers {title, context, contextMono, lines, detail, detailMono, transcribing}; `lines`, when
// set, follows the context as a monospace line count.
function drawerWords(state, nouns = { one: 'interview', many: 'interviews' }) {
  const label = String(state.label || '');
  const detail = state.detail === undefined || state.detail === null ? '' : String(state.detail);
  const who = splitName(state.interviewName, state.n, state.total);
  const where = who.name && who.n !== null && who.total !== null ? `${who.name} · ${who.n} of ${who.total}` : who.name;
  const w = { title: label, context: '', contextMono: false, lines: null, detail: '', detailMono: false, transcribing: false };
  switch (label) {
    case 'Downloading the speech model…':
      return { ...w, title: 'Downloading the speech model', context: 'One time · about 1.5 GB', detail: 'Audio never leaves this computer. The model is only downloaded once.' };
    case 'Speech model ready':
      return w;
    case 'Model download failed':
      return { ...w, context: detail };
    case 'Extracting embedded audio…':
      return { ...w, title: 'Extracting camera audio', context: where, detail, detailMono: true };
    case 'Preparing audio…': {
      const m = /^Stitching (\d+) clips? into continuous timeline$/.exec(detail);
      const text = m ? `Stitching ${m[1]} clip${m[1] === '1' ? '' : 's'} into one continuous timeline.` : detail;
      return { ...w, title: 'Preparing audio', context: where, detail: text };
    }
    case 'Transcribing…':
    case 'Re-transcribing…':
      return { ...w, title: label.replace(ELLIPSIS, ''), context: where, transcribing: true,
        detail: 'Transcribing on this computer. It may get loud while it works; that\'s normal.' };
    case 'Transcription complete': {
      const m = /^(\d+) lines?$/.exec(detail);
      return { ...w, title: who.name ? `${who.name} transcribed` : label, context: m ? lineCount(m[1]) : detail, contextMono: !!m };
    }
    case 'Building speech map…':
      return { ...w, title: 'Building the speech map', context: where, detail: 'Measuring where speech and silence fall.' };
    case 'Speech map complete':
      return { ...w, context: where, detail: grouped(detail) };
    case 'Transcription failed': {
      if (!who.name) return { ...w, context: detail };
      let rest = detail;
      for (const prefix of [`${trimmed(state.interviewName)}: `, `${who.name}: `]) {
        if (rest.startsWith(prefix)) { rest = rest.slice(prefix.length); break; }
      }
      return { ...w, context: `${who.name} · ${rest}` };
    }
    case 'Saving project…':
      return { ...w, title: 'Saving the project', context: 'Writing transcripts and speech maps to your project file' };
    case 'All transcriptions complete': {
      const m = /^(.*) · (\d+) lines? total$/.exec(detail);
      return m ? { ...w, context: m[1], lines: m[2] } : { ...w, context: detail };
    }
    case 'Transcription finished with errors': {
      const m = /^(\d+) of \d+ failed/.exec(detail);
      const k = m ? Number(m[1]) : 0;
      const advice = k === 1 ? `Retry, or check that ${nouns.one}'s audio files.` : `Retry, or check those ${nouns.many}' audio files.`;
      // The cause the run gives after the count, when it has one, says more than the advice.
      const cause = m ? detail.slice(m[0].length).replace(/^ — /, '') : '';
      return { ...w, context: m ? m[0] : detail, detail: cause && cause !== 'click retry or check audio files' ? cause : advice };
    }
    default:
      return { ...w, title: label.replace(ELLIPSIS, ''), context: where, detail };
  }
}

const TRANSIENT_LABELS = [
  'All transcriptions complete', 'Transcription finished with errors', 'Transcription complete', 'Transcription failed',
  'Speech map complete', 'Speech map rebuilt', 'Speech map rebuild failed', 'Rebuild failed', 'Model download failed',
  'Speech model ready',
];

Object.assign(slots.TobrelTranscription, {
  MSG, TRANSIENT_LABELS, deduplicateTranscriptLines, trackKey, isErrorBar, matchRecordTrack,
  preferredTranscriptionSource, resolveTranscriptionSourceTrack, reconcileTranscriptionSource,
  noteTranscriptionSourcePicked, clearTranscriptionSourceChanged, transcriptionSourceChangeOf,
  transcriptionSourceChangedSentence, transcriptionSourceChangedLine, transcriptionSourceStamp, transcriptionSourceFiles,
  resolveTranscriptionSource, cameraExtractions, extractedAudioRecord, suggestedTranscriptionChannel,
  transcriptionChannelSuggestionText, transcriptionChannelSuggestionTip, estimateMinutes, scriptedWhisperLanguage,
  runSegments, flipLineSpeaker, failedRecord, failureCause, drawerWords, groupName, baseName, clipFiles,
});

// The page side: the drawer, readiness and the install prompt, the runs and the read-outs.
const W = window;
const T = slots.TobrelTranscription;
const messageOf = (e) => (e instanceof Error ? e.message : errText(e));
const groups = () => list(interviewGroups());
const findGroup = (id) => groups().find((g) => g.id === id) || null;
const { optional, optionalAwait, moduleCall } = TobrelPageLogic.pageCalls('transcription');

// ---- module state -------------------------------------------------------------------------

let txInFlight = 0; // runs under way; sync-state.js tells the others whether any is
let txStopRequested = false;  // the editor stopped the run: no further group starts
let txStatusLine = null;
const concatRebuildInFlight = new Map();


const sourceCtx = {
  setActivityNote: (key, text) => optional(setActivityNote, key, text),
  unnamedLabel: () => optional(unnamedGroupLabel),
};

function tracksOf(group) {
  const built = group ? buildTracks(group) : null;
  return built && Array.isArray(built.tracks) ? built.tracks : [];
}

function nouns() {
  return {
    one: optional(groupNoun, 1) || 'interview',
    many: optional(groupNoun, 2) || 'interviews',
  };
}

function save() {
  if (!saveProject.provided) return Promise.resolve();
  return Promise.resolve().then(() => saveProject()).catch((e) => console.warn('[transcription] save failed:', errText(e)));
}

// Two frames, so the drawer is on screen before the page waits on the core; a hidden page
// runs no frames, and the timer keeps the run going there.
function paint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 250);
    const done = () => { clearTimeout(timer); resolve(); };
    if (typeof requestAnimationFrame !== 'function') { done(); return; }
    requestAnimationFrame(() => requestAnimationFrame(done));
  });
}

// ---- the drawer ---------------------------------------------------------------------------

const ICONS = { error: ['triangle-alert', 'is-error'], complete: ['circle-check', 'is-ok'], processing: ['loader', 'is-busy'] };
const svg = (name, cls) => `<svg class="icon icon-14 ${cls}" aria-hidden="true"><use href="#i-${name}"/></svg>`;

function barHtml(state, busy) {
  const segs = list(state.segments);
  if (segs.length) {
    const cell = (m) => `<span class="pd-seg${m === 'cur' ? ' is-cur' : m === 'ok' ? ' is-ok' : m === 'er' ? ' is-er' : ''}"></span>`;
    return `<div class="pd-segs">${segs.map(cell).join('')}</div>`;
  }
  if (!busy) return '';
  const pct = typeof state.progress === 'number' ? state.progress : -1;
  if (pct < 0) return '<div class="act-bar is-indeterminate"><div class="act-bar-fill"></div></div>';
  return `<div class="act-bar"><div class="act-bar-fill" style="width:${Math.max(0, Math.min(100, pct))}%"></div></div>`;
}

function updateProgressDrawer(state) {
  const drawer = byId('progress-drawer');
  if (!drawer || !state) return;
  const status = ['error', 'complete', 'processing', 'downloading'].includes(state.status) ? state.status : 'processing';
  const tone = status === 'downloading' ? 'processing' : status;
  const busy = tone === 'processing';
  const words = T.drawerWords(state, nouns());
  drawer.hidden = false;
  drawer.classList.add('is-active');
  drawer.dataset.status = tone;
  drawer.dataset.label = String(state.label || '');

  const header = drawer.querySelector('.pd-header');
  if (header) {
    const [icon, cls] = ICONS[tone];
    const retry = tone === 'error' ? '<button type="button" class="btn btn-secondary btn-tiny pd-retry">Retry</button>' : '';
    // A caller's own way out of what the drawer shows (the export's B-roll wait).
    const action = busy && state.action && state.action.text ? `<button type="button" class="btn btn-secondary btn-tiny pd-action">${esc(state.action.text)}</button>` : '';
    // whisper-cli can run for hours; the editor may stop it (the run then answers as cancelled).
    const stop = busy && state.stage === 'transcribe'
      ? '<button type="button" class="btn btn-quiet btn-tiny pd-stop">Stop</button>' : '';
    const open = !drawer.dataset.folded;
    const fold = busy && words.detail
      ? `<button type="button" id="drawer-toggle" class="btn btn-quiet btn-tiny">${svg(open ? 'chevron-down' : 'chevron-up', '')}<span>${open ? 'Collapse' : 'Expand'}</span></button>`
      : '';
    header.innerHTML = `${svg(icon, `${cls}${busy ? ' spin' : ''}`)}<span class="pd-label">${esc(words.title || 'Background processing')}</span>` +
      `<span class="pd-spacer"></span>${retry}${action}${stop}${fold}`;
    const act = header.querySelector('.pd-action');
    if (act) act.addEventListener('click', (ev) => { ev.stopPropagation(); state.action.run(); });
    const btn = header.querySelector('.pd-retry');
    if (btn) btn.addEventListener('click', (ev) => { ev.stopPropagation(); optional(slots.confirmAndAnalyze); });
    const stopBtn = header.querySelector('.pd-stop');
    if (stopBtn) {
      stopBtn.addEventListener('click', (ev) => {
        ev.stopPropagation();
        stopBtn.disabled = true;
        txStopRequested = true;
        invoke('cancel_whisper').catch((e) => console.warn('Stopping the transcription failed:', errText(e)));
      });
    }
  }
  const rows = drawer.querySelector('.pd-rows');
  if (rows) {
    let context = '';
    if (words.lines !== null) {
      const n = Number(words.lines);
      const count = String(words.lines).replace(/\d{4,}/g, (d) => Number(d).toLocaleString('en-US'));
      context = `${esc(words.context)} · <span class="is-mono">${esc(count)}</span> line${n === 1 ? '' : 's'}`;
    } else if (words.context) {
      context = words.contextMono ? `<span class="is-mono">${esc(words.context)}</span>` : esc(words.context);
    }
    const eta = busy && state.timeRemaining
      ? `<span class="pd-eta">${esc(state.timeRemaining)}${words.transcribing ? ' for this one' : ''}</span>` : '';
    const detail = words.detail ? `<div class="act-detail pd-detail${words.detailMono ? ' is-mono' : ''}">${esc(words.detail)}</div>` : '';
    rows.innerHTML = `<div class="act-row pd-row${tone === 'error' ? ' is-error' : ''}">` +
      `<div class="act-line"><span class="act-title pd-context">${context}</span>${eta}</div>${barHtml(state, busy)}${detail}</div>`;
  }
  if (!drawer.dataset.folded) drawer.classList.add('open');
  if (state.stage && state.stage !== transcriptionStage()) {
    setTranscriptionStage(state.stage);
    optional(renderLaunchState);
  }
}

function hideProgressDrawer() {
  if (analysisDrawerLock()) return;
  const drawer = byId('progress-drawer');
  if (!drawer) return;
  drawer.hidden = true;
  drawer.classList.remove('is-active', 'open');
  delete drawer.dataset.label;
  delete drawer.dataset.status;
  const label = drawer.querySelector('.pd-label');
  if (label) label.textContent = 'Background processing';
}

const drawerLabel = () => { const d = byId('progress-drawer'); return d && !d.hidden ? d.dataset.label || null : null; };
const hideLater = (ms, label) => setTimeout(() => { if (!label || drawerLabel() === label) hideProgressDrawer(); }, ms);

// ---- readiness ----------------------------------------------------------------------------

function showInstallPrompt() {
  let overlay = byId('whisper-install-overlay');
  if (overlay) overlay.remove();
  overlay = document.createElement('div');
  overlay.id = 'whisper-install-overlay';
  overlay.className = 'modal-overlay';
  overlay.innerHTML = '<div class="modal-card" role="dialog" aria-modal="true" aria-labelledby="whisper-install-title">' +
    '<div id="whisper-install-title" class="modal-title">The transcription engine is missing</div>' +
    '<div class="modal-desc">Tobrel needs it to transcribe on this computer.</div>' +
    '<div class="modal-code">whisper-cli is missing from this Tobrel installation. Reinstall Tobrel to restore it.</div>' +
    '<div class="modal-hint">After installing, click the button below to continue.</div>' +
    '<div class="modal-actions"><button type="button" class="btn btn-primary" data-act="retry">Retry</button></div></div>';
  overlay.querySelector('[data-act="retry"]').addEventListener('click', () => {
    overlay.remove();
    optional(slots.confirmAndAnalyze);
  });
  document.body.appendChild(overlay);
}

async function downloadModel() {
  updateProgressDrawer({
    label: 'Downloading the speech model…', detail: 'This is a one-time download (~1.5 GB). Audio never leaves your machine.',
    progress: -1, status: 'downloading',
  });
  try {
    await invoke('download_whisper_model', {});
  } catch (e) {
    updateProgressDrawer({ label: 'Model download failed', detail: errText(e), progress: 0, status: 'error' });
    return false;
  }
  updateProgressDrawer({ label: 'Speech model ready', progress: 100, status: 'complete' });
  return true;
}

async function ensureWhisperReady() {
  let st;
  try {
    st = await invoke('check_whisper_status', {});
  } catch (e) {
    console.warn('Whisper status check failed:', errText(e));
    st = null;
  }
  const engine = !!(st && st.whisper_installed);
  const model = !!(st && st.model_exists);
  if (engine && model) return true;
  if (engine) return downloadModel();
  showInstallPrompt();
  return false;
}

// ---- in-flight state ----------------------------------------------------------------------

function refreshTxSurfaces() {
  optional(renderLaunchState);
  optional(updateToolbar);
  optional(paintRetranscribeButtons);
  optional(refreshReconciliation);
}

function txEnter() {
  txInFlight += 1;
  if (txInFlight !== 1) return;
  setTranscriptionInFlight(true);
  refreshTxSurfaces();
  if (optional(projectAwaitsScript)) optional(renderSourcesList);
}

function txLeave() {
  if (txInFlight === 0) return;
  txInFlight -= 1;
  if (txInFlight !== 0) return;
  setTranscriptionInFlight(false);
  setTranscriptionCurrentGroupId(null);
  setTranscriptionEtaMinutes(null);
  setTranscriptionStage(null);
  refreshTxSurfaces();
  const idle = () => txInFlight === 0;
  if (idle()) moduleCall(TrackAudition, 'schedule', 'transcribed');
  if (idle()) moduleCall(SilencePass, 'schedule', 'transcribed');
  // Quietly after a failure, as at the end of a run: the status line keeps saying it failed.
  if (idle()) optionalAwait(assignDocumentScripts, groups().some(failed));
  if (idle()) moduleCall(BrollQueue, 'releaseTranscriptionHold');
  if (idle()) moduleCall(BrollQueue, 'kick', 'transcribed');
}

async function pauseFor(m, name = m) {
  try { await moduleCall(m, 'pauseForTranscription'); } catch (e) { console.warn(`[transcription] ${name} pause failed:`, e); }
}

function setStatusLine(text, color) {
  txStatusLine = text;
  if (setStatusStep.provided) { optional(setStatusStep, text, color); return; }
  const el = byId('status-step');
  if (el) { el.textContent = text; el.style.color = color; }
}

// ---- one group ----------------------------------------------------------------------------

function paintSavingLabel() {
  updateProgressDrawer({
    label: 'Saving project…', detail: 'Writing transcripts and speech maps to your project file', progress: -1,
    status: 'processing', stage: 'save',
  });
  return paint();
}

const sourceEnv = (group) => ({ tracks: tracksOf(group), invoke, ctx: sourceCtx });

// run: {name, interviewName, again (a single re-transcription), segments(mark)}. Answers
// "ended" when the group's record was written and saved before transcription, "failed" or
// "transcribed".
async function transcribeGroup(group, run) {
  const drawer = (state, mark) => updateProgressDrawer({
    interviewName: run.interviewName, ...state, ...(run.segments ? { segments: run.segments(mark) } : {}),
  });
  const fail = (error) => {
    console.warn(`[transcription] ${run.name} failed: ${error}`);
    group.transcript = T.failedRecord(group, error);
  };
  setTranscriptionCurrentGroupId(group.id);
  setTranscriptionEtaMinutes(null);
  setTranscriptionStage(null);
  refreshTxSurfaces();
  T.reconcileTranscriptionSource(group, tracksOf(group), sourceCtx);
  const track = T.resolveTranscriptionSourceTrack(group, tracksOf(group));
  if (!run.again && track && track.type === 'video') {
    drawer({ label: 'Extracting embedded audio…', detail: T.baseName((T.clipFiles(track)[0] || {}).path), progress: -1, status: 'processing', stage: 'prepare' }, 'cur');
    await paint();
  }
  let resolved;
  try {
    resolved = await T.resolveTranscriptionSource(group, {}, sourceEnv(group));
  } catch (e) {
    fail(messageOf(e));
    await save();
    return 'ended';
  }
  const n = resolved.filesForConcat.length;
  drawer({ label: 'Preparing audio…', detail: `Stitching ${n} clip${n > 1 ? 's' : ''} into continuous timeline`, progress: -1, status: 'processing', stage: 'prepare' }, 'cur');
  await paint();
  let audio;
  try {
    audio = await invoke('concatenate_audio', { audioFiles: resolved.filesForConcat, trackNumber: resolved.concatTrackNumber, groupId: group.id, groupFiles: list(group.files) });
  } catch (e) {
    const err = errText(e);
    fail(`Audio concatenation failed: ${err}`);
    drawer({ label: 'Transcription failed', detail: `${run.name}: ${err}`, progress: 0, status: 'error' }, 'er');
    await save();
    return 'ended';
  }
  group.concat_audio_path = audio.output_path;
  group.concat_start_secs = audio.interview_start_secs;
  group.concat_duration_secs = audio.total_duration_secs;
  group.concat_layout_secs = list(audio.concat_layout_secs);

  setTranscriptionEtaMinutes(T.estimateMinutes(audio.total_duration_secs));
  drawer({
    label: run.again ? 'Re-transcribing…' : 'Transcribing…',
    detail: 'Transcribing locally — audio stays on your machine. Your computer may get loud while it works; that\'s normal',
    timeRemaining: `~${transcriptionEtaMinutes()} min`, progress: -1, status: 'processing', stage: 'transcribe',
  }, 'cur');
  await paint();
  const args = {
    audioPath: audio.output_path, interviewStartSecs: audio.interview_start_secs, interviewStartTc: audio.interview_start_tc,
    interviewId: group.id, subjectCount: Number(group.subject_count) || 1,
  };
  const language = T.scriptedWhisperLanguage(group, scriptDocuments());
  if (language) args.language = language;
  let transcript;
  try {
    transcript = await invoke('run_whisper', args);
  } catch (e) {
    const err = errText(e);
    fail(`Transcription failed: ${err}`);
    drawer({ label: 'Transcription failed', detail: `${run.name}: ${err}`, progress: 0, status: 'error' }, 'er');
    return 'failed';
  }
  transcript.lines = T.deduplicateTranscriptLines(transcript.lines);
  transcript.transcription_source_applied = T.transcriptionSourceStamp(group, tracksOf(group));
  group.transcript = transcript;
  T.clearTranscriptionSourceChanged(group, sourceCtx);
  drawer({ label: 'Transcription complete', detail: `${transcript.lines.length} line${transcript.lines.length === 1 ? '' : 's'}`, progress: 100, status: 'complete' }, 'ok');
  drawer({ label: 'Building speech map…', detail: 'Analyzing audio levels with FFmpeg', progress: -1, status: 'processing', stage: 'speechmap' }, 'cur');
  await paint();
  const th = optional(effectiveThresholds, group) || {};
  try {
    group.speech_map = await invoke('build_speech_map', {
      audioPath: audio.output_path, interviewId: group.id, interviewStartSecs: audio.interview_start_secs,
      durationSecs: audio.total_duration_secs,
      silenceThresholdSecs: typeof th.silence_threshold === 'number' ? th.silence_threshold : 15,
      volumeThresholdPct: typeof th.volume_threshold === 'number' ? th.volume_threshold : 0.45,
    });
    const entries = list(group.speech_map && group.speech_map.entries).length;
    drawer({ label: 'Speech map complete', detail: `${entries} regions classified`, progress: 100, status: 'complete' }, 'ok');
  } catch (e) {
    console.warn('[transcription] speech map failed:', errText(e));
    group.speech_map = null;
  }
  return 'transcribed';
}

const failed = (g) => !!(g && g.transcript && g.transcript.status === 'failed');
const complete = (g) => !!(g && g.transcript && g.transcript.status === 'complete');

function runName(group, i) {
  const own = typeof group.subject_name === 'string' ? group.subject_name.trim() : '';
  return own || optional(unnamedGroupLabel) || `Interview ${i + 1}`;
}

// ---- every group --------------------------------------------------------------------------

// The drawer's Retry shows on a group's failure while the run goes on; a second run over the
// same groups would transcribe them twice and race the first one's writes.
let fullRunActive = false;

async function confirmAndAnalyze() {
  if (fullRunActive) { console.log('[transcription] a run is already transcribing every group'); return; }
  fullRunActive = true;
  try {
    return await runEveryGroup();
  } finally {
    fullRunActive = false;
  }
}

async function runEveryGroup() {
  const all = groups();
  if (!all.length) return;
  await Promise.all([pauseFor(ProxyReadiness, 'ProxyReadiness'), pauseFor(BrollQueue, 'BrollQueue')]);
  if (!(await ensureWhisperReady())) {
    moduleCall(BrollQueue, 'releaseTranscriptionHold');
    return;
  }
  txEnter();
  txStopRequested = false;
  let anyFailed = false;
  try {
    optional(switchTab, 'analysis');
    const n = all.length;
    for (let i = 0; i < n; i++) {
      const g = all[i];
      if (complete(g)) { console.log(`[transcription] ${g.id} already transcribed`); continue; }
      const name = runName(g, i);
      const outcome = await transcribeGroup(g, {
        name, interviewName: `${name} (${i + 1} of ${n})`, segments: (mark) => T.runSegments(all, i, mark),
      });
      if (txStopRequested) break;
      if (outcome !== 'ended' && i < n - 1) {
        if (!failed(g)) await paintSavingLabel();
        await save();
      }
      refreshTxSurfaces();
    }
    const lines = all.reduce((sum, g) => sum + list(g.transcript && g.transcript.lines).length, 0);
    const bad = all.filter(failed).length;
    anyFailed = bad > 0;
    const noun = optional(groupNounForSet, all, n) || (n === 1 ? 'interview' : 'interviews');
    const segments = T.runSegments(all, n);
    const done = { label: 'All transcriptions complete', detail: `${n} ${noun} · ${lines} line${lines === 1 ? '' : 's'} total`, progress: 100, status: 'complete', segments };
    if (!bad) {
      updateProgressDrawer(done);
      setStatusLine(`Transcription complete — ${lines} line${lines === 1 ? '' : 's'} across ${n} ${noun}`, 'var(--ok)');
    } else {
      const cause = T.failureCause(all.filter(failed).map((g) => ({ name: runName(g, all.indexOf(g)), error: g.transcript.error })));
      updateProgressDrawer({
        label: 'Transcription finished with errors', detail: `${bad} of ${n} failed — ${cause || 'click retry or check audio files'}`,
        progress: 0, status: 'error', segments,
      });
      setStatusLine(`Transcription: ${bad} failed, ${n - bad} complete`, 'var(--error)');
    }
    await paint();
    if (!bad) {
      await paintSavingLabel();
      await save();
      updateProgressDrawer(done);
    } else {
      await save();
    }
  } finally {
    txLeave();
  }
  optional(renderAnalysisSurface);
  optional(updateTabCompletionDots);
  if (!groups().some(failed)) hideLater(3000, 'All transcriptions complete');
  await assignDocumentScriptsThen(() => optional(renderProjectAnalysis), anyFailed);
  return !anyFailed;
}

async function assignDocumentScriptsThen(next, quiet = false) {
  await optionalAwait(assignDocumentScripts, quiet);
  if (typeof next === 'function') next();
}

// ---- one group again ----------------------------------------------------------------------

async function transcribeSingleGroup(groupId) {
  const group = findGroup(groupId);
  if (!group) return;
  if (!(await ensureWhisperReady())) return;
  txEnter();
  let outcome;
  try {
    const name = runName(group, groups().indexOf(group));
    outcome = await transcribeGroup(group, { name, interviewName: name, again: true });
    if (outcome === 'ended') return;
    if (outcome === 'transcribed') hideLater(3000);
    if (!failed(group)) await paintSavingLabel();
    await save();
  } finally {
    txLeave();
  }
  await assignDocumentScriptsThen(() => optional(renderProjectAnalysis));
  optional(updateTabCompletionDots);
}

// ---- interview audio on demand ------------------------------------------------------------

async function ensureConcatAudio(group, onState) {
  if (!group) return null;
  let present = false;
  try {
    present = await invoke('concat_cache_present', { path: group.concat_audio_path ?? null });
  } catch (e) {
    present = false;
  }
  if (present === true) return group.concat_audio_path;
  const running = concatRebuildInFlight.get(group.id);
  if (running) return running;
  const job = (async () => {
    try { if (typeof onState === 'function') onState('rebuilding'); } catch (e) { /* the caller's repaint only */ }
    const r = await T.resolveTranscriptionSource(group, { transcribedSource: true }, sourceEnv(group));
    return invoke('rebuild_concat_cache', {
      audioFiles: r.filesForConcat, trackNumber: r.concatTrackNumber, groupId: group.id, groupFiles: list(group.files),
      storedStartSecs: typeof group.concat_start_secs === 'number' ? group.concat_start_secs : null,
      storedDurationSecs: typeof group.concat_duration_secs === 'number' ? group.concat_duration_secs : null,
      storedLayoutSecs: Array.isArray(group.concat_layout_secs) ? group.concat_layout_secs : null,
    });
  })();
  concatRebuildInFlight.set(group.id, job);
  const forget = () => { if (concatRebuildInFlight.get(group.id) === job) concatRebuildInFlight.delete(group.id); };
  job.then(forget, forget);
  return job;
}

// ---- speech map with new thresholds -------------------------------------------------------

async function rebuildSpeechMap(groupId) {
  const group = findGroup(groupId);
  if (!group) return;
  const interviewName = (typeof group.subject_name === 'string' && group.subject_name.trim()) || 'Unnamed';
  const th = optional(effectiveThresholds, group) || {};
  const silence = typeof th.silence_threshold === 'number' ? th.silence_threshold : 15;
  const volume = typeof th.volume_threshold === 'number' ? th.volume_threshold : 0.45;
  const pct = Math.round(volume * 100);
  const drawer = (state) => updateProgressDrawer({ interviewName, ...state });
  drawer({ label: 'Rebuilding speech map…', detail: `Using updated thresholds: ${silence}s silence, ${pct}% volume`, progress: -1, status: 'processing' });
  let resolved;
  try {
    resolved = await T.resolveTranscriptionSource(group, { transcribedSource: true }, sourceEnv(group));
  } catch (e) {
    drawer({ label: 'Rebuild failed', detail: messageOf(e), progress: 0, status: 'error' });
    return;
  }
  drawer({ label: 'Preparing audio…', detail: 'Re-stitching audio clips for analysis', progress: -1, status: 'processing' });
  let audio;
  try {
    audio = await invoke('concatenate_audio', { audioFiles: resolved.filesForConcat, trackNumber: resolved.concatTrackNumber, groupId: group.id, groupFiles: list(group.files) });
  } catch (e) {
    drawer({ label: 'Rebuild failed', detail: `Audio concat error: ${errText(e)}`, progress: 0, status: 'error' });
    return;
  }
  group.concat_audio_path = audio.output_path;
  group.concat_start_secs = audio.interview_start_secs;
  group.concat_duration_secs = audio.total_duration_secs;
  group.concat_layout_secs = list(audio.concat_layout_secs);
  drawer({ label: 'Analyzing audio…', detail: `Running FFmpeg with ${silence}s silence, ${pct}% volume`, progress: -1, status: 'processing' });
  try {
    group.speech_map = await invoke('build_speech_map', {
      audioPath: audio.output_path, interviewId: group.id, interviewStartSecs: audio.interview_start_secs,
      durationSecs: audio.total_duration_secs, silenceThresholdSecs: silence, volumeThresholdPct: volume,
    });
  } catch (e) {
    drawer({ label: 'Speech map rebuild failed', detail: errText(e), progress: 0, status: 'error' });
    return;
  }
  drawer({ label: 'Speech map rebuilt', detail: `${list(group.speech_map && group.speech_map.entries).length} regions classified`, progress: 100, status: 'complete' });
  hideLater(2000, 'Speech map rebuilt');
  await save();
}

// ---- small actions ------------------------------------------------------------------------

function resetTranscriptionSessionState() {
  if (txInFlight > 0) return;
  setTranscriptionEtaMinutes(null);
  setTranscriptionCurrentGroupId(null);
  if (T.TRANSIENT_LABELS.includes(drawerLabel())) hideProgressDrawer();
  const el = byId('status-step');
  if (txStatusLine !== null && el && el.textContent === txStatusLine) {
    if (setStatusStep.provided) optional(setStatusStep, '', 'var(--text-3)');
    else { el.textContent = ''; el.style.color = 'var(--text-3)'; }
  }
  txStatusLine = null;
}

function tryRestoreAnalysisTab() {
  if (groups().some(complete)) optional(renderProjectAnalysis);
}

// ---- what the other screens call ----------------------------------------------------------

const withTracks = (fn) => (group, tracks) => fn(group, Array.isArray(tracks) ? tracks : tracksOf(group), sourceCtx);
const reconcileSourceOfPage = withTracks(T.reconcileTranscriptionSource);
const noteSourcePickedOfPage = withTracks(T.noteTranscriptionSourcePicked);
function resolveTranscriptionSourceLabel(group) {
  const t = T.resolveTranscriptionSourceTrack(group, tracksOf(group));
  return t ? t.label : null;
}

slots.updateProgressDrawer.provide(updateProgressDrawer);
slots.hideProgressDrawer.provide(hideProgressDrawer);
slots.confirmAndAnalyze.provide(confirmAndAnalyze);
slots.transcribeSingleGroup.provide(transcribeSingleGroup);
slots.ensureConcatAudio.provide(ensureConcatAudio);
slots.transcriptionSourceFiles.provide((group) => T.transcriptionSourceFiles(group, tracksOf(group)));
slots.transcriptionSourceChangeOf.provide(T.transcriptionSourceChangeOf);
slots.transcriptionSourceChangedLine.provide((group) => T.transcriptionSourceChangedLine(group, sourceCtx));

export {
  deduplicateTranscriptLines, preferredTranscriptionSource, rebuildSpeechMap, resetTranscriptionSessionState,
  tryRestoreAnalysisTab, resolveTranscriptionSourceLabel, reconcileSourceOfPage as reconcileTranscriptionSource,
  noteSourcePickedOfPage as noteTranscriptionSourcePicked, transcriptionChannelSuggestionText, transcriptionChannelSuggestionTip,
};
