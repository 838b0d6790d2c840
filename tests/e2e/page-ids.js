// The fixed element ids of the page: the contract between the markup and every module.
'use strict';

module.exports = `
account-action account-cancel account-desc account-email-field account-email-input account-error account-modal
account-status account-title activity-pop activity-pop-rows analysis-broll analysis-by-script analysis-by-subject
analysis-center-body analysis-concepts analysis-inputs-view analysis-inspector-coverage analysis-inspector-detail
analysis-inspector-setup analysis-inspector-tabs analysis-inspector-title analysis-launch analysis-left-empty-sub
analysis-left-panel-label analysis-primary-action analysis-progress-strip analysis-stale-line analysis-status-label
analysis-subject-list analysis-suggestions-strip analysis-transcript-view analysis-view-sep btn-add-sources
btn-analysis-primary btn-confirm btn-confirm-subtext btn-door-analysis-inputs btn-door-pick-themes btn-export-primary
btn-ingest-secondary btn-review-all btn-transcribe btn-view-broll btn-view-concept btn-view-script btn-view-subject
btn-view-transcript center-panel-analysis center-panel-ingest crash-report-always crash-report-decline
crash-report-desc crash-report-dialog crash-report-note crash-report-send crash-report-title day-separation-control
day-separation-provenance day-separation-toggle drawer-toggle export-center-content export-inspector-action
export-left-empty-text export-left-panel-label export-options-body export-status-label export-toolbar-right
gate-approve-all hover-thumb ingest-empty ingest-next-name ingest-reconcile inspector-content inspector-empty-text
inspector-head inspector-kind inspector-mg inspector-title launcher-create launcher-kinds launcher-open
launcher-reason launcher-recent-list launcher-version left-panel-analysis left-panel-ingest model-download-overlay
model-download-size model-progress-fill model-progress-label model-retry-btn new-project-cancel new-project-confirm
new-project-modal new-project-type-step now-playing-bar progress-drawer project-name project-type-selector proxy-cache-clear
proxy-cache-size proxy-prepare-control proxy-prepare-toggle proxy-queue-pause proxy-queue-summary
results-view-toggle review-mode right-panel-analysis saved-ts sources-list status-activity-count
status-activity-item status-audition-dot status-audition-item status-audition-notice status-auth-item
status-auth-notice status-broll-dot status-broll-item status-broll-notice status-broll-stop status-dot-files
status-files status-pauses-dot status-pauses-notice status-pauses-item status-step status-update-item
status-update-notice step-bar step-drop step-name step-quality step-sync sync-brollface sync-check-drawer
sync-clipfocus sync-confirm-btn sync-controls-bar sync-drawer-body sync-drawer-collapse sync-drawer-pin
sync-drawer-resize sync-drawer-title sync-frames-row sync-legend-tip sync-rerun-btn sync-scrub-end-tc
sync-scrub-start-tc sync-scrub-tc sync-status-line sync-tp-loop sync-tp-play sync-tp-row sync-tp-seek
sync-tp-seek-fill sync-tp-status sync-tp-step-back sync-tp-step-fwd sync-tp-what tab-analysis tab-export tab-ingest
tab-view-analysis tab-view-export tab-view-ingest theme-picker timeline-container timeline-zoom-level
timeline-zoom-reset transcript-filter-bar transcript-full-body update-modal update-modal-desc update-modal-download
update-modal-later update-modal-notes update-modal-title welcome-dismiss welcome-overlay
`.trim().split(/\s+/);
