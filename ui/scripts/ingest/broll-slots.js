// What the project's B-roll answers modules that run before it. BrollQueue is the queue and its
// presentation on the Ingest tab (broll.js fills it, broll-present.js adds its part); the calls
// are the Analysis tab's B-roll view (analysis/broll-view.js), which the queue and the concept
// cards redraw. Unprovided, a call answers undefined, as a missing page function did.
import { slot } from '../events.js';

export const BrollQueue = {};

export const brollRefreshLeftBlock = slot('brollRefreshLeftBlock');
export const renderBrollView = slot('renderBrollView');
export const _brollViewRepaint = slot('_brollViewRepaint');
export const brollViewRefreshToggle = slot('brollViewRefreshToggle');
export const brollViewStartRename = slot('brollViewStartRename');
export const brollStripHtml = slot('brollStripHtml');
export const brollInspectorLineHtml = slot('brollInspectorLineHtml');
export const brollInspectorPlayerHidden = slot('brollInspectorPlayerHidden');
export const brollInspectorPlayerYield = slot('brollInspectorPlayerYield');
export const brollInspectorRefresh = slot('brollInspectorRefresh');
