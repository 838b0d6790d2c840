// What the sync drawer, the inspector, the sync and transcription runs and the players answer
// for modules that run before them (or that they import): each is provided by its owner while
// it loads, and the objects are filled by theirs. Any module may import this file.
import { slot } from '../events.js';

// ---- the sync drawer (drawer.js) ---------------------------------------------------------------

export const _syncDrawerGroupId = slot('_syncDrawerGroupId', { fallback: () => null });
export const _syncDrawerFoldApply = slot('_syncDrawerFoldApply');
export const moveSyncDrawerFolds = slot('moveSyncDrawerFolds');
export const openSyncDrawer = slot('openSyncDrawer');
export const updateSyncDrawer = slot('updateSyncDrawer');
export const syncDrawerAfterRefresh = slot('syncDrawerAfterRefresh');
export const paintSyncDrawerTitle = slot('paintSyncDrawerTitle');
export const refreshSyncDrawerIdleMark = slot('refreshSyncDrawerIdleMark');
export const updateReviewAllButton = slot('updateReviewAllButton');
export const confirmGroupSync = slot('confirmGroupSync');
export const confirmTranscribeGuarded = slot('confirmTranscribeGuarded');
export const adoptChrome = slot('adoptChrome');
export const drawerEnter = slot('drawerEnter');
export const drawerLeave = slot('drawerLeave');
export const drawerGold = slot('drawerGold');
export const enterClipFocus = slot('enterClipFocus');
export const clipFocusClear = slot('clipFocusClear');
export const clipFocusConsumeDragClick = slot('clipFocusConsumeDragClick');
export const clipFocusIsAdjusting = slot('clipFocusIsAdjusting');
export const clipFocusNudge = slot('clipFocusNudge');
export const clipFocusPublishHead = slot('clipFocusPublishHead');
export const clipFocusRerenderForView = slot('clipFocusRerenderForView');
export const loadDrawerFrames = slot('loadDrawerFrames');
export const paintTileAdjustHints = slot('paintTileAdjustHints');
export const paintTileMeters = slot('paintTileMeters');
export const paintTileSpeakers = slot('paintTileSpeakers');

// ---- the inspector (group-panel.js) ------------------------------------------------------------

export const showGroupInspector = slot('showGroupInspector');
export const setInspectorHead = slot('setInspectorHead');
export const inspectorEmpty = slot('inspectorEmpty');

// ---- the sync run (sync-flow.js) ---------------------------------------------------------------

export const runSyncCheck = slot('runSyncCheck');
export const groupNeedsSync = slot('groupNeedsSync');
// A sync run, or a group's re-sync, is under way.
export const _syncInFlight = slot('_syncInFlight', { fallback: () => false });
export const _syncRunning = slot('_syncRunning', { fallback: () => false });

// ---- transcription and the progress drawer (transcription.js) ----------------------------------

export const updateProgressDrawer = slot('updateProgressDrawer');
export const hideProgressDrawer = slot('hideProgressDrawer');
export const confirmAndAnalyze = slot('confirmAndAnalyze');
export const transcribeSingleGroup = slot('transcribeSingleGroup');
export const ensureConcatAudio = slot('ensureConcatAudio');
export const transcriptionSourceChangedLine = slot('transcriptionSourceChangedLine');
export const transcriptionSourceChangeOf = slot('transcriptionSourceChangeOf');
export const transcriptionSourceFiles = slot('transcriptionSourceFiles');
// The rules without the page.
export const TobrelTranscription = {};

// ---- the players and the proxies ----------------------------------------------------------------

export const SyncListen = {};
export const syncListenToggle = slot('syncListenToggle');
export const VideoPlayback = {};
export const GroupPlayback = {};
export const ProxyReadiness = {};
export const TrackAudition = {};
