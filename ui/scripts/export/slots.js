// What the Export tab answers modules that run before it: the groups and scripts as the core
// reads them in an export (the script report and the matching of script documents send the same).
// Provided by export.js; tests stand in through `replace`.
import { slot } from '../events.js';

export const buildExportGroups = slot('buildExportGroups');
export const _scriptsWire = slot('_scriptsWire');
// Redraws the tab while it is in front: what it shows follows answers that come in while it is
// open (which script each read speaks).
export const _redrawExportTab = slot('_redrawExportTab');
