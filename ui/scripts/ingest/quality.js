// Quality checks of the groups before transcription (timecode zero, frame-rate mismatch, no
// audio, clips sync could not place), the user's resolutions, the transcription gate, and the
// toolbar and step bar that show it. Resolutions are records only: no file is moved or removed.
// Published as window.TobrelQuality (and the names other modules call) so node can load it alone.
(function (root) {
  'use strict';

  const COMMON_FPS = [23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60];
  const s = (n) => (n > 1 ? 's' : '');
  const baseName = (p) => String(p || '').split('/').pop();
  const nameOf = (f) => f.filename || baseName(f.path);

  function roundFps(rate) {
    if (!rate) return 0;
    let best = null;
    let bestDist = Infinity;
    for (const c of COMMON_FPS) {
      const d = Math.abs(rate - c);
      if (d < bestDist) { best = c; bestDist = d; }
    }
    return bestDist < 0.1 ? best : Math.round(rate * 100) / 100;
  }

  // The most common rounded rate; ties go to whole rates ascending, then first appearance.
  function majorityFps(rates) {
    const counts = new Map();
    for (const r of rates) counts.set(r, (counts.get(r) || 0) + 1);
    const top = Math.max(...counts.values());
    const tied = [...counts.keys()].filter((r) => counts.get(r) === top);
    const whole = tied.filter((r) => Number.isInteger(r)).sort((a, b) => a - b);
    return whole.length ? whole[0] : tied[0];
  }

  const isWaveformSyncGroup = (g) => (g.files || []).length > 0 && g.files.every((f) => f.timecode_status !== 'ok');

  function issue(id, type, severity, title, description, files, resolutions) {
    return { id, type, severity, title, description, files, resolutions, resolved: false, resolution_chosen: null, approved: false };
  }
  const res = (id, label, description) => ({ id, label, description });

  function runQualityChecks(group) {
    const out = [];
    const files = group.files || [];
    if (!isWaveformSyncGroup(group)) {
      for (const f of files) {
        if (f.timecode_status !== 'zero') continue;
        out.push(issue(`tc0_${f.path}`, 'tc_zero', 'red', 'TC=0 — Proxy Error',
          `${nameOf(f)} has timecode starting at 00:00:00:00. This is a common proxy generation error that will break sync.`,
          [f.path], [
            res('replace', 'Replace file', 'Drop the original camera file to replace this proxy'),
            res('skip', 'Skip this clip', 'Exclude from sync and timeline — clip will not appear in export'),
            res('flag', 'Flag for review', 'Mark as known issue and continue — will appear in export report'),
          ]));
      }
    }
    const rated = files.filter((f) => f.file_type === 'video' && f.frame_rate);
    if (rated.length >= 2) {
      const rounded = rated.map((f) => roundFps(f.frame_rate));
      const majority = majorityFps(rounded);
      const odd = rated.filter((_, i) => rounded[i] !== majority);
      if (odd.length) {
        const list = (xs) => xs.map((f) => `${nameOf(f)} (${f.frame_rate_display || f.frame_rate})`).join(', ');
        const waveform = isWaveformSyncGroup(group);
        const description = waveform
          ? `Frame rates differ between cameras. Waveform sync will be used — this is normal for cameras without timecode sync. Cameras: ${list(rated)}`
          : `${odd.length} file${s(odd.length)} at different frame rate${s(odd.length)} than the group majority (${majority} fps). Mismatched: ${list(odd)}`;
        const q = issue(`fps_mismatch_${group.id}`, 'fps_mismatch', 'yellow', 'Frame Rate Mismatch', description,
          odd.map((f) => f.path), [
            res('approve', 'Approve mismatch', 'Accept mixed frame rates — NLE will handle conversion'),
            res('move', 'Move to new group', 'Separate mismatched files into their own group'),
          ]);
        if (waveform) { q.approved = true; q.approved_auto = true; }
        out.push(q);
      }
    }
    const hasAudio = files.some((f) => f.file_type === 'audio' || (f.file_type === 'video' && (f.audio_track_count || 0) >= 1));
    if (files.length && !hasAudio) {
      out.push(issue(`no_audio_${group.id}`, 'no_audio', 'red', 'No Audio Source',
        'This group has no transcribable audio — no separate audio files and no video files with embedded audio.',
        files.map((f) => f.path), [
          res('add', 'Add audio file', 'Drop a BWF, WAV, or AIFF file into this group'),
          res('remove', 'Remove group', 'Delete this group from the project'),
        ]));
    }
    const sr = group.sync_result;
    if (sr && sr.unmatched_count > 0) {
      const offsets = Array.isArray(sr.file_offsets) ? sr.file_offsets : [];
      const excluded = files.filter((f) => f.file_type === 'video' && offsets.some((o) => o && o.file_path === f.path && o.excluded));
      if (excluded.length) {
        const n = excluded.length;
        const them = n > 1 ? 'them' : 'it';
        out.push(issue(`unmatched_${group.id}`, 'unmatched_clip', 'yellow', "Clips couldn't be auto-synced",
          `${n} clip${s(n)} in this group found no matching audio on another camera and stay${n === 1 ? 's' : ''} out of the export. Placing ${them} by hand does not bring ${them} back: the export leaves out every clip that sync could not place. Affected: ${excluded.map(nameOf).join(', ')}`,
          excluded.map((f) => f.path), [res('keep_excluded', 'Keep it out of the export', 'The clip stays excluded; everything else in the group ships.')]));
      }
    }
    return out;
  }

  function runAllQualityChecks(groups) {
    for (const g of groups || []) {
      const previous = new Map((g._qualityIssues || []).map((q) => [q.id, q]));
      const saved = new Map((g._savedQualityResolutions || []).map((q) => [q.id, q]));
      g._qualityIssues = runQualityChecks(g).map((q) => {
        const from = previous.get(q.id) || saved.get(q.id);
        if (from) {
          q.resolved = !!from.resolved;
          q.resolution_chosen = from.resolution_chosen === undefined ? null : from.resolution_chosen;
          q.approved = !!from.approved;
        }
        if (q.approved_auto) q.approved = true;
        return q;
      });
    }
    return groups;
  }

  function isApprovableWarning(q) {
    return q.severity === 'yellow' && !q.resolved && !q.approved && (q.resolutions || []).some((r) => r.id === 'approve');
  }

  function applyQualityResolution(q, resolutionId) {
    q.resolution_chosen = resolutionId;
    if (q.severity === 'red') q.resolved = resolutionId === 'skip' || resolutionId === 'flag';
    else if (resolutionId === 'approve') q.approved = true;
    else q.resolved = true;
    return q;
  }

  function groupLabel(g, unnamed) {
    const n = (g.subject_name || '').trim();
    return n || unnamed || 'Unnamed Interview';
  }

  function duplicateName(g, groups) {
    const n = (g.subject_name || '').trim().toLowerCase();
    return !!n && groups.some((o) => o !== g && (o.subject_name || '').trim().toLowerCase() === n);
  }

  function getGateStatus(groups, unnamedLabel) {
    const gate = { canConfirm: false, blockingCount: 0, warningCount: 0, approvedWarnings: 0, blockingReasons: [], warningGroups: [], approvableWarnings: 0 };
    for (const g of groups || []) {
      const issues = g._qualityIssues || [];
      const reasons = [];
      const named = !!(g.subject_name || '').trim();
      if (!named) { gate.blockingCount += 1; reasons.push('No name set'); }
      if (!g.sync_result || g.sync_result.status === 'pending') { gate.blockingCount += 1; reasons.push('Sync not completed'); }
      if (named && duplicateName(g, groups)) { gate.blockingCount += 1; reasons.push('Duplicate name'); }
      const red = issues.filter((q) => q.severity === 'red' && !q.resolved);
      const yellow = issues.filter((q) => q.severity === 'yellow' && !q.resolved && !q.approved);
      gate.blockingCount += red.length;
      gate.warningCount += yellow.length;
      gate.approvedWarnings += issues.filter((q) => q.severity === 'yellow' && !q.resolved && q.approved).length;
      for (const q of red) reasons.push(q.title || 'Quality issue');
      for (const q of yellow) reasons.push(q.title || 'Warning');
      const name = groupLabel(g, unnamedLabel);
      if (reasons.length) gate.blockingReasons.push({ groupId: g.id, name, reasons });
      if (yellow.length) {
        const approvable = yellow.filter(isApprovableWarning);
        gate.warningGroups.push({
          groupId: g.id, name, count: yellow.length, approvableCount: approvable.length,
          titles: yellow.map((q) => q.title), approvableTitles: approvable.map((q) => q.title),
          manualTitles: yellow.filter((q) => !isApprovableWarning(q)).map((q) => q.title),
        });
        gate.approvableWarnings += approvable.length;
      }
    }
    gate.canConfirm = (groups || []).length > 0 && gate.blockingCount === 0 && gate.warningCount === 0;
    return gate;
  }

  function gateReasonLine(reason) {
    const joined = reason.reasons.join('; ').replace(/\b([A-Z])([a-z]+)\b/g, (m) => m.toLowerCase());
    return `${reason.name} · ${joined.charAt(0).toUpperCase()}${joined.slice(1)}.`;
  }

  function stepStates(groups, gate) {
    if (!groups.length) return { drop: 'active', name: '', sync: '', quality: '' };
    const named = groups.every((g) => (g.subject_name || '').trim()) && !groups.some((g) => duplicateName(g, groups));
    const withResult = groups.filter((g) => g.sync_result && g.sync_result.status !== 'pending');
    const failed = withResult.some((g) => g.sync_result.status === 'failed');
    let sync = '';
    if (withResult.length === groups.length) sync = failed ? 'error' : 'done';
    else if (withResult.length) sync = 'active';
    let quality = 'done';
    if (gate.blockingCount) quality = 'error';
    else if (gate.warningCount) quality = 'active';
    return { drop: 'done', name: named ? 'done' : 'active', sync, quality };
  }

  // ---- the page: toolbar and step bar --------------------------------------------------------

  const doc = typeof document !== 'undefined' ? document : null;
  const byId = (id) => (doc ? doc.getElementById(id) : null);
  const liveGroups = () => (typeof root._getInterviewGroups === 'function' ? root._getInterviewGroups() : []);
  const unnamed = () => (typeof root.unnamedGroupLabel === 'function' ? root.unnamedGroupLabel() : 'Unnamed Interview');

  function updateStepBar() {
    const gate = getGateStatus(liveGroups(), unnamed());
    const states = stepStates(liveGroups(), gate);
    for (const [step, state] of Object.entries(states)) {
      const el = byId(`step-${step}`);
      if (!el) continue;
      el.classList.toggle('active', state === 'active');
      el.classList.toggle('done', state === 'done');
      el.classList.toggle('is-error', state === 'error');
    }
  }

  function runningNoun(n) {
    if (typeof root.groupNounRunning === 'function') return root.groupNounRunning(n);
    const one = typeof root._getProjectType === 'function' && root._getProjectType() === 'scripted' ? 'slate' : 'interview';
    return n === 1 ? one : `${one}s`;
  }

  function wireSyncButton(sync, runs) {
    sync.onclick = runs ? () => { if (typeof root.runSyncCheck === 'function') root.runSyncCheck(); } : null;
  }

  function updateToolbar() {
    const groups = liveGroups();
    const sync = byId('btn-confirm');
    const transcribe = byId('btn-transcribe');
    const sub = byId('btn-confirm-subtext');
    if (!sync || !transcribe || !sub) return;
    sync.disabled = true;
    sync.title = '';
    wireSyncButton(sync, false);
    transcribe.disabled = true;
    transcribe.classList.add('is-blocked');
    sub.hidden = true;
    sub.textContent = '';
    if (!groups.length) { sync.textContent = 'Drop files to begin'; return; }
    if (typeof root._syncRunning === 'function' && root._syncRunning()) {
      sync.textContent = 'Syncing…';
      transcribe.title = 'Sync in progress…';
      return;
    }
    const needsSync = typeof root.groupNeedsSync === 'function' ? root.groupNeedsSync : () => true;
    const needing = groups.filter((g) => needsSync(g));
    const note = 'Each roll is placed by its own timecode';
    if (needing.length && !needing.some((g) => g.sync_result && g.sync_result.status !== 'pending')) {
      const unnamedCount = groups.filter((g) => !(g.subject_name || '').trim()).length;
      const zeroFiles = groups.reduce((k, g) => k + (g.files || []).filter((f) => f.timecode_status === 'zero').length, 0);
      const parts = [];
      if (unnamedCount) parts.push(`${unnamedCount} ${runningNoun(unnamedCount)} need${unnamedCount === 1 ? 's' : ''} names`);
      if (zeroFiles) parts.push(`${zeroFiles} file${s(zeroFiles)} ha${zeroFiles === 1 ? 's' : 've'} TC=0 errors`);
      if (parts.length) {
        sync.textContent = `Name all ${runningNoun(2)} first`;
        sub.textContent = parts.join(' · ');
        sub.hidden = false;
      } else {
        sync.textContent = 'Run sync';
        sync.disabled = false;
        wireSyncButton(sync, true);
      }
      transcribe.title = 'Run sync first';
      return;
    }
    if (!needing.length) {
      sync.textContent = 'Nothing to sync';
      sync.title = note;
      if (groups.some((g) => !g.sync_result)) {
        transcribe.title = 'Placing each roll by its timecode…';
        sub.textContent = note;
        sub.hidden = false;
        return;
      }
    } else {
      sync.textContent = 'Re-sync';
      sync.disabled = false;
      wireSyncButton(sync, true);
    }
    const gate = getGateStatus(groups, unnamed());
    if (gate.blockingCount) {
      transcribe.title = `Resolve ${gate.blockingCount} blocking issue${s(gate.blockingCount)} first`;
      sub.textContent = gate.blockingReasons.map(gateReasonLine).join('\n');
      sub.hidden = false;
    } else if (gate.warningCount) {
      transcribe.title = 'Approve or dismiss warnings first';
      sub.textContent = gate.blockingReasons.map(gateReasonLine).join('\n');
      sub.hidden = false;
    } else if (root._transcriptionInFlight === true) {
      transcribe.title = 'Transcription is running — watch it on the Analysis tab';
    } else {
      transcribe.disabled = false;
      transcribe.classList.remove('is-blocked');
      transcribe.title = '';
    }
    if (!needing.length && sub.hidden) {
      sub.textContent = note;
      sub.hidden = false;
    }
  }

  // The workspace side of a resolution: record it, then refresh and save as after any edit.
  function resolveQualityIssue(groupId, issueId, resolutionId) {
    const g = liveGroups().find((x) => x.id === groupId);
    const q = g && (g._qualityIssues || []).find((x) => x.id === issueId);
    if (!q) return false;
    applyQualityResolution(q, resolutionId);
    if (typeof root.renderTimeline === 'function') root.renderTimeline();
    updateToolbar();
    updateStepBar();
    if (typeof root._saveProject === 'function') root._saveProject().catch((e) => console.warn('[quality] save failed:', e));
    return true;
  }

  const api = {
    COMMON_FPS, roundFps, majorityFps, isWaveformSyncGroup, runQualityChecks, runAllQualityChecks,
    isApprovableWarning, applyQualityResolution, getGateStatus, gateReasonLine, stepStates,
  };
  root.TobrelQuality = api;
  Object.assign(root, {
    runQualityChecks, isApprovableWarning, applyQualityResolution,
    runAllQualityChecks: (groups) => runAllQualityChecks(groups || liveGroups()),
    getGateStatus: (groups) => getGateStatus(groups || liveGroups(), unnamed()),
    updateToolbar, updateStepBar, _resolveQualityIssue: resolveQualityIssue,
  });
})(typeof window !== 'undefined' ? window : globalThis);
